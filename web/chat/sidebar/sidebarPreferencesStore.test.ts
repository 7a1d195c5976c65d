import { beforeEach, describe, expect, it } from 'vitest';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { DEFAULT_SIDEBAR_PREFERENCES, normalizeSidebarPreferences } from './sidebarPreferences';
import { readStoredSidebarPreferences, useSidebarPreferencesStore } from './sidebarPreferencesStore';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  useSidebarPreferencesStore.setState({ preferences: DEFAULT_SIDEBAR_PREFERENCES, revision: 0 });
});

describe('sidebar preferences', () => {
  it('clean stored values: unknown choices fall back, lists lose blanks, duplicates and non-texts', () => {
    localStorage.setItem('tavlo-sidebar-project-order', JSON.stringify(['a', '', 'b', 'a', 7]));
    localStorage.setItem('tavlo-sidebar-pinned-projects', '{not json');
    localStorage.setItem('tavlo-sidebar-project-organization', 'alphabet');
    localStorage.setItem('tavlo-sidebar-project-sort', 'createdAt');
    expect(readStoredSidebarPreferences()).toEqual({
      ...DEFAULT_SIDEBAR_PREFERENCES,
      projectOrder: ['a', 'b'],
      projectSortBy: 'createdAt',
    });
  });

  it.each<[string, (store: ReturnType<typeof useSidebarPreferencesStore.getState>) => void, string[]]>([
    ['organising by project name forgets the manual order', (store) => store.setOrganization('project'), []],
    ['organising by time forgets the manual order', (store) => store.setOrganization('time'), []],
    ['a sort field forgets the manual order', (store) => store.setSortBy('updatedAt'), []],
    ['organising by recent project keeps it', (store) => store.setOrganization('recentProject'), ['x', 'y']],
  ])('%s', (_label, act, order) => {
    stubFetch(() => jsonResponse(200, {}));
    useSidebarPreferencesStore.getState().setProjectOrder(['x', 'y']);
    act(useSidebarPreferencesStore.getState());
    expect(useSidebarPreferencesStore.getState().preferences.projectOrder).toEqual(order);
    expect(JSON.parse(localStorage.getItem('tavlo-sidebar-project-order')!)).toEqual(order);
  });

  it('every change is stored and sent to the server; a failing server changes nothing locally', async () => {
    const { requests } = stubFetch(() => jsonResponse(500, { message: 'down' }));
    useSidebarPreferencesStore.getState().togglePinned('p1');
    await flush();
    expect(requests.find((request) => request.method === 'PUT')?.body).toMatchObject({
      pinnedProjects: ['p1'],
    });
    expect(useSidebarPreferencesStore.getState().preferences.pinnedProjects).toEqual(['p1']);
    expect(localStorage.getItem('tavlo-sidebar-pinned-projects')).toBe('["p1"]');
  });

  it('a server without preferences receives changed local ones, and nothing when they are the defaults', async () => {
    const { requests } = stubFetch((method) =>
      method === 'GET' ? jsonResponse(200, { exists: false, preferences: {} }) : jsonResponse(200, {}),
    );
    await useSidebarPreferencesStore.getState().syncWithServer();
    expect(requests.filter((request) => request.method === 'PUT')).toHaveLength(0);

    useSidebarPreferencesStore.setState({
      preferences: { ...DEFAULT_SIDEBAR_PREFERENCES, hiddenProjects: ['h'] },
    });
    await useSidebarPreferencesStore.getState().syncWithServer();
    expect(requests.filter((request) => request.method === 'PUT').map((request) => request.body)).toEqual([
      { ...DEFAULT_SIDEBAR_PREFERENCES, hiddenProjects: ['h'] },
    ]);
  });

  it('server preferences replace local ones, unless the user changed something while they were on the way', async () => {
    const server = {
      projectOrder: ['s'],
      pinnedProjects: [],
      hiddenProjects: [],
      projectOrganization: 'project',
      projectSortBy: 'createdAt',
    };
    let answer: (response: Response) => void = () => {};
    stubFetch((method) =>
      method === 'GET' ? new Promise<Response>((resolve) => (answer = resolve)) : jsonResponse(200, {}),
    );
    const sync = useSidebarPreferencesStore.getState().syncWithServer();
    useSidebarPreferencesStore.getState().togglePinned('mine');
    answer(jsonResponse(200, { exists: true, preferences: { sidebar: server } }));
    await sync;
    expect(useSidebarPreferencesStore.getState().preferences.pinnedProjects).toEqual(['mine']);

    stubFetch(() => jsonResponse(200, { exists: true, preferences: { sidebar: server } }));
    await useSidebarPreferencesStore.getState().syncWithServer();
    expect(useSidebarPreferencesStore.getState().preferences).toEqual(normalizeSidebarPreferences(server));
    expect(localStorage.getItem('tavlo-sidebar-project-organization')).toBe('project');
  });
});
