import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setBaseUrl } from '../api/client';
import { jsonResponse, stubFetch } from '../test/fetchStub';
import { setTerminalTabDisposer, useTabStore } from './tabStore';

const saved = () => JSON.parse(localStorage.getItem('tavlo-open-tabs') ?? 'null');
const ids = () => useTabStore.getState().tabs.map((tab) => tab.sessionId);

beforeEach(() => {
  useTabStore.setState({ tabs: [], activeTabId: null });
  setBaseUrl('http://127.0.0.1:4100');
});

function openThree() {
  const { openTab } = useTabStore.getState();
  openTab('a', 'A');
  openTab('b', 'B');
  openTab('c', 'C');
}

describe('opening and closing tabs', () => {
  it('retitles and activates an existing tab instead of adding a second one', () => {
    openThree();
    useTabStore.getState().openTab('a', 'A renamed');
    expect(ids()).toEqual(['a', 'b', 'c']);
    expect(useTabStore.getState().activeTabId).toBe('a');
    expect(useTabStore.getState().tabs[0].title).toBe('A renamed');
  });

  it.each([
    ['the active middle tab activates the one that moved into its place', 'b', 'b', 'c'],
    ['the active last tab activates the new last one', 'c', 'c', 'b'],
    ['an inactive tab keeps the active one', 'a', 'c', 'a'],
  ])('closing %s', (_name, active, closed, expected) => {
    openThree();
    useTabStore.getState().setActiveTab(active);
    useTabStore.getState().closeTab(closed);
    expect(useTabStore.getState().activeTabId).toBe(expected);
    expect(saved().activeTabId).toBe(expected);
  });

  it('closing the only tab leaves none active', () => {
    useTabStore.getState().openTab('a', 'A');
    useTabStore.getState().closeTab('a');
    expect(useTabStore.getState().activeTabId).toBeNull();
  });

  it('disposes a closed terminal and never saves terminal or settings tabs', () => {
    const dispose = vi.fn();
    setTerminalTabDisposer(dispose);
    const { openTab } = useTabStore.getState();
    openTab('a', 'A');
    openTab('__terminal__1', 'Shell', 'terminal');
    openTab('__settings__', 'Settings', 'settings');
    expect(saved()).toEqual({
      openTabs: [{ sessionId: 'a', title: 'A', type: 'session' }],
      activeTabId: 'a',
    });
    useTabStore.getState().closeTab('__terminal__1');
    expect(dispose).toHaveBeenCalledWith(expect.objectContaining({ sessionId: '__terminal__1' }));
  });

  it('replaces a session id in place and keeps it active', () => {
    openThree();
    useTabStore.getState().setActiveTab('b');
    useTabStore.getState().replaceTabSession('b', 'b2');
    expect(ids()).toEqual(['a', 'b2', 'c']);
    expect(useTabStore.getState().activeTabId).toBe('b2');
  });

  it('moves a tab and ignores indexes out of range', () => {
    openThree();
    useTabStore.getState().moveTab(0, 2);
    expect(ids()).toEqual(['b', 'c', 'a']);
    useTabStore.getState().moveTab(0, 7);
    expect(ids()).toEqual(['b', 'c', 'a']);
  });
});

describe('restoring tabs', () => {
  it('keeps scheduled tabs and sessions that still exist, with the server titles', async () => {
    localStorage.setItem(
      'tavlo-open-tabs',
      JSON.stringify({
        openTabs: [
          { sessionId: 'gone', title: 'Deleted elsewhere', type: 'session' },
          { sessionId: '__scheduled__', title: 'Scheduled Tasks', type: 'scheduled' },
          { sessionId: 's1', title: 'Old title', type: 'session' },
        ],
        activeTabId: 'gone',
      }),
    );
    const { requests } = stubFetch(() =>
      jsonResponse(200, { sessions: [{ id: 's1', title: 'New title' }, { id: 's9' }] }),
    );
    await useTabStore.getState().restoreTabs();
    expect(requests[0].url).toBe('http://127.0.0.1:4100/api/sessions?limit=200');
    expect(useTabStore.getState().tabs).toEqual([
      { sessionId: '__scheduled__', title: 'Scheduled Tasks', type: 'scheduled', status: 'idle' },
      { sessionId: 's1', title: 'New title', type: 'session', status: 'idle' },
    ]);
    expect(useTabStore.getState().activeTabId).toBe('__scheduled__');
  });

  it('clears the tabs and the key when no saved session survives', async () => {
    localStorage.setItem('tavlo-open-tabs', JSON.stringify([{ sessionId: 'gone', title: 'X' }]));
    stubFetch(() => jsonResponse(200, { sessions: [] }));
    useTabStore.setState({
      tabs: [{ sessionId: 'z', title: 'Z', type: 'session', status: 'idle' }],
      activeTabId: 'z',
    });
    await useTabStore.getState().restoreTabs();
    expect(useTabStore.getState().tabs).toEqual([]);
    expect(localStorage.getItem('tavlo-open-tabs')).toBeNull();
  });

  it('does not ask the server when nothing was saved', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, { sessions: [] }));
    await useTabStore.getState().restoreTabs();
    expect(requests).toHaveLength(0);
  });
});
