import { beforeEach, describe, expect, it } from 'vitest';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { useTabStore } from '../../state/tabStore';
import { useSessionListStore } from './sessionListStore';

function summary(id: string, title: string, modifiedAt = '2026-01-01T00:00:00Z') {
  return {
    id,
    title,
    createdAt: modifiedAt,
    modifiedAt,
    messageCount: 0,
    workDir: '/w',
    projectRoot: '/w',
    workDirExists: true,
    zelvoProjectKey: null,
  };
}

beforeEach(() => {
  useSessionListStore.setState({
    sessions: [],
    activeSessionId: null,
    error: null,
    isLoading: false,
    isBatchMode: false,
    selectedSessionIds: new Set(),
  });
  useTabStore.setState({ tabs: [], activeTabId: null });
});

describe('fetchSessions', () => {
  it('asks for 100, lets a call made meanwhile join the running fetch, and retitles open tabs', async () => {
    let answer: (response: Response) => void = () => {};
    const { requests } = stubFetch(() => new Promise<Response>((resolve) => (answer = resolve)));
    useTabStore.getState().openTab('a', 'New Session');
    const first = useSessionListStore.getState().fetchSessions();
    const second = useSessionListStore.getState().fetchSessions();
    answer(jsonResponse(200, { sessions: [summary('a', 'Parser refactor'), { title: 'no id' }] }));
    await Promise.all([first, second]);
    expect(requests.map((request) => new URL(request.url).pathname + new URL(request.url).search)).toEqual([
      '/api/sessions?limit=100',
    ]);
    expect(useSessionListStore.getState().sessions.map((session) => session.id)).toEqual(['a']);
    expect(useTabStore.getState().tabs[0].title).toBe('Parser refactor');
  });

  it('keeps the previous list and records the error when the fetch fails', async () => {
    useSessionListStore.setState({ sessions: [summary('a', 'Kept') as never] });
    stubFetch(() => jsonResponse(500, { message: 'database locked' }));
    await useSessionListStore.getState().fetchSessions();
    expect(useSessionListStore.getState()).toMatchObject({ error: 'database locked', isLoading: false });
    expect(useSessionListStore.getState().sessions).toHaveLength(1);
  });
});

describe('createSession', () => {
  it('sends only what applies, lists the new session at the top and makes it active', async () => {
    const { requests } = stubFetch((method) =>
      method === 'POST'
        ? jsonResponse(201, { sessionId: 'new-1', workDir: '/repo/.zelvoagent/worktrees/x' })
        : new Promise<Response>(() => {}),
    );
    useSessionListStore.setState({ sessions: [summary('old', 'Old') as never] });
    const id = await useSessionListStore
      .getState()
      .createSession('/repo', { repository: { branch: 'dev', worktree: true }, zelvoProjectKey: 'local' });
    expect(id).toBe('new-1');
    expect(requests[0].body).toEqual({
      workDir: '/repo',
      repository: { branch: 'dev', worktree: true },
      zelvoProjectKey: 'local',
    });
    const state = useSessionListStore.getState();
    expect(state.activeSessionId).toBe('new-1');
    expect(state.sessions[0]).toMatchObject({
      id: 'new-1',
      title: 'New Session',
      workDir: '/repo/.zelvoagent/worktrees/x',
      zelvoProjectKey: 'local',
      messageCount: 0,
    });
  });

  it('sends an empty body when nothing applies', async () => {
    const { requests } = stubFetch((method) =>
      method === 'POST' ? jsonResponse(201, { sessionId: 's' }) : new Promise<Response>(() => {}),
    );
    await useSessionListStore.getState().createSession(null);
    expect(requests[0].body).toEqual({});
  });
});

describe('deleting', () => {
  it('batch delete removes only the sessions the server deleted, from the list, the selection and the active id', async () => {
    useSessionListStore.setState({
      sessions: ['a', 'b', 'c'].map((id) => summary(id, id) as never),
      activeSessionId: 'a',
      isBatchMode: true,
      selectedSessionIds: new Set(['a', 'b']),
    });
    const { requests } = stubFetch(() =>
      jsonResponse(200, { successes: ['a'], failures: [{ sessionId: 'b', message: 'busy' }] }),
    );
    const result = await useSessionListStore.getState().deleteSessions(['a', 'b', 'a']);
    expect(requests[0].body).toEqual({ sessionIds: ['a', 'b'] });
    expect(result.successes).toEqual(['a']);
    const state = useSessionListStore.getState();
    expect(state.sessions.map((session) => session.id)).toEqual(['b', 'c']);
    expect(state.activeSessionId).toBeNull();
    expect([...state.selectedSessionIds]).toEqual(['b']);
    expect(state.isBatchMode).toBe(true);
  });

  it('a failed rename puts the old title back', async () => {
    useSessionListStore.setState({ sessions: [summary('a', 'Before') as never] });
    stubFetch(() => jsonResponse(404, { message: 'Session not found' }));
    await expect(useSessionListStore.getState().renameSession('a', '  After ')).rejects.toThrow(
      'Session not found',
    );
    expect(useSessionListStore.getState().sessions[0].title).toBe('Before');
  });
});
