import { create } from 'zustand';
import { listSessions } from '../api/sessions';
import { isTransientTab, parseSavedTabs, pickActiveId, type SavedTabs, type TabType } from './persistedTabs';
import { readJson, removeStorage, STORAGE_KEYS, writeStorage } from './storage';

export type TabStatus = 'idle' | 'running' | 'error';

export interface Tab {
  sessionId: string;
  title: string;
  type: TabType;
  status: TabStatus;
  terminalCwd?: string | null;
  terminalRuntimeId?: number | null;
}

interface TabState {
  tabs: Tab[];
  activeTabId: string | null;

  openTab: (id: string, title: string, type?: TabType) => void;
  closeTab: (id: string) => void;
  setActiveTab: (id: string | null) => void;
  updateTabTitle: (id: string, title: string) => void;
  updateTabStatus: (id: string, status: TabStatus) => void;
  replaceTabSession: (oldId: string, newId: string) => void;
  moveTab: (from: number, to: number) => void;
  restoreTabs: () => Promise<void>;
}

/** Called when a terminal tab closes; the terminal panel registers the real disposer. */
let disposeTerminal: (tab: Tab) => void = () => {};
export function setTerminalTabDisposer(disposer: (tab: Tab) => void): void {
  disposeTerminal = disposer;
}

export function toSavedTabs(tabs: Tab[], activeTabId: string | null): SavedTabs {
  const openTabs = tabs
    .filter((tab) => !isTransientTab(tab))
    .map(({ sessionId, title, type }) => ({ sessionId, title, type }));
  return { openTabs, activeTabId: pickActiveId(openTabs, activeTabId) };
}

export const useTabStore = create<TabState>((set, get) => {
  const save = () => {
    const { tabs, activeTabId } = get();
    writeStorage(STORAGE_KEYS.openTabs, JSON.stringify(toSavedTabs(tabs, activeTabId)));
  };
  const clearAll = () => {
    set({ tabs: [], activeTabId: null });
    removeStorage(STORAGE_KEYS.openTabs);
  };

  return {
    tabs: [],
    activeTabId: null,

    openTab: (id, title, type = 'session') => {
      const existing = get().tabs.find((tab) => tab.sessionId === id);
      if (existing) {
        set((state) => ({
          tabs: state.tabs.map((tab) =>
            tab.sessionId === id ? { ...tab, title, type: tab.type ?? type } : tab,
          ),
          activeTabId: id,
        }));
      } else {
        set((state) => ({
          tabs: [...state.tabs, { sessionId: id, title, type, status: 'idle' }],
          activeTabId: id,
        }));
      }
      save();
    },

    closeTab: (id) => {
      const { tabs, activeTabId } = get();
      const index = tabs.findIndex((tab) => tab.sessionId === id);
      if (index < 0) return;
      const closed = tabs[index];
      const remaining = tabs.filter((tab) => tab.sessionId !== id);
      const nextActive =
        activeTabId === id
          ? (remaining[index]?.sessionId ?? remaining[remaining.length - 1]?.sessionId ?? null)
          : activeTabId;
      set({ tabs: remaining, activeTabId: nextActive });
      save();
      if (closed.type === 'terminal') disposeTerminal(closed);
    },

    setActiveTab: (activeTabId) => set({ activeTabId }),

    updateTabTitle: (id, title) => {
      set((state) => ({ tabs: state.tabs.map((tab) => (tab.sessionId === id ? { ...tab, title } : tab)) }));
      save();
    },

    updateTabStatus: (id, status) =>
      set((state) => ({ tabs: state.tabs.map((tab) => (tab.sessionId === id ? { ...tab, status } : tab)) })),

    replaceTabSession: (oldId, newId) => {
      set((state) => ({
        tabs: state.tabs.map((tab) => (tab.sessionId === oldId ? { ...tab, sessionId: newId } : tab)),
        activeTabId: state.activeTabId === oldId ? newId : state.activeTabId,
      }));
      save();
    },

    moveTab: (from, to) => {
      const tabs = [...get().tabs];
      if (from < 0 || from >= tabs.length || to < 0 || to >= tabs.length || from === to) return;
      const [moved] = tabs.splice(from, 1);
      tabs.splice(to, 0, moved);
      set({ tabs });
      save();
    },

    restoreTabs: async () => {
      const saved = parseSavedTabs(readJson(STORAGE_KEYS.openTabs));
      if (saved.openTabs.length === 0) {
        clearAll();
        return;
      }
      const sessions = await listSessions({ limit: 200 });
      const titles = new Map(sessions.map((session) => [session.id, session.title]));
      const kept: Tab[] = [];
      for (const tab of saved.openTabs) {
        if (tab.type !== 'scheduled' && !titles.has(tab.sessionId)) continue;
        const serverTitle = titles.get(tab.sessionId);
        const title = typeof serverTitle === 'string' && serverTitle !== '' ? serverTitle : tab.title;
        kept.push({ ...tab, title, status: 'idle' });
      }
      if (kept.length === 0) {
        clearAll();
        return;
      }
      set({ tabs: kept, activeTabId: pickActiveId(kept, saved.activeTabId) });
      save();
    },
  };
});

export function getActiveTab(state: Pick<TabState, 'tabs' | 'activeTabId'>): Tab | null {
  return state.tabs.find((tab) => tab.sessionId === state.activeTabId) ?? null;
}
