// The sessions the sidebar lists: fetched from the server, changed locally on create, rename and delete.
import { create } from 'zustand';
import * as sessionsApi from '../../api/sessions';
import type { BatchDeleteResult, RepositoryChoice, SessionSummary } from '../../api/sessions';
import { errorMessage } from '../../api/errors';
import { forgetSessionModelChoice } from '../../conversation/sessionRuntime';
import { registerConversationLinks } from '../../state/conversationLinks';
import { useTabStore } from '../../state/tabStore';
import { mergeSessionLists } from './grouping';

export const SESSION_LIST_LIMIT = 100;

interface SessionListState {
  sessions: SessionSummary[];
  activeSessionId: string | null;
  isLoading: boolean;
  error: string | null;
  isBatchMode: boolean;
  selectedSessionIds: Set<string>;
  /** When the last fetch started (ms), so focus refreshes can be spaced out. */
  lastFetchStartedAt: number;

  fetchSessions: (project?: string) => Promise<void>;
  createSession: (
    workDir: string | null,
    options?: { repository?: RepositoryChoice; zelvoProjectKey?: string },
  ) => Promise<string>;
  /** Forks a session at a stored message; the new session is listed at once. */
  branchSession: (id: string, targetMessageId: string, title?: string) => Promise<sessionsApi.BranchedSession>;
  deleteSession: (id: string) => Promise<void>;
  deleteSessions: (ids: string[]) => Promise<BatchDeleteResult>;
  renameSession: (id: string, title: string) => Promise<void>;
  updateSessionTitle: (id: string, title: string) => void;
  setActiveSession: (id: string | null) => void;
  enterBatchMode: () => void;
  exitBatchMode: () => void;
  toggleSessionSelected: (id: string) => void;
  selectSessions: (ids: string[]) => void;
  deselectSessions: (ids: string[]) => void;
  clearSessionSelection: () => void;
}

let inFlight: Promise<void> | null = null;

/** Open conversation tabs follow the titles the server knows. */
function syncTabTitles(sessions: SessionSummary[]): void {
  const tabs = useTabStore.getState();
  const byId = new Map(sessions.map((session) => [session.id, session]));
  for (const tab of tabs.tabs) {
    if (tab.type !== 'session') continue;
    const session = byId.get(tab.sessionId);
    if (session && session.title.trim() !== '' && session.title !== tab.title) {
      tabs.updateTabTitle(tab.sessionId, session.title);
    }
  }
}

function nowIso(): string {
  return new Date().toISOString();
}

export const useSessionListStore = create<SessionListState>((set, get) => {
  const removeLocally = (ids: string[]) => {
    const gone = new Set(ids);
    for (const id of ids) forgetSessionModelChoice(id);
    set((state) => {
      const selected = new Set([...state.selectedSessionIds].filter((id) => !gone.has(id)));
      return {
        sessions: state.sessions.filter((session) => !gone.has(session.id)),
        activeSessionId:
          state.activeSessionId && gone.has(state.activeSessionId) ? null : state.activeSessionId,
        selectedSessionIds: selected,
      };
    });
  };

  return {
    sessions: [],
    activeSessionId: null,
    isLoading: false,
    error: null,
    isBatchMode: false,
    selectedSessionIds: new Set(),
    lastFetchStartedAt: 0,

    fetchSessions: (project) => {
      // One fetch at a time: later callers wait for the running one.
      if (inFlight) return inFlight;
      set({ isLoading: true, lastFetchStartedAt: Date.now() });
      inFlight = (async () => {
        try {
          const fetched = await sessionsApi.listSessions({ limit: SESSION_LIST_LIMIT, project });
          const sessions = mergeSessionLists(get().sessions, fetched);
          set({ sessions, isLoading: false, error: null });
          syncTabTitles(sessions);
        } catch (error) {
          set({ isLoading: false, error: errorMessage(error) });
        } finally {
          inFlight = null;
        }
      })();
      return inFlight;
    },

    createSession: async (workDir, options = {}) => {
      const created = await sessionsApi.createSession({
        workDir: workDir ?? undefined,
        repository: options.repository,
        zelvoProjectKey: options.zelvoProjectKey,
      });
      const dir = created.workDir ?? workDir;
      if (!get().sessions.some((session) => session.id === created.sessionId)) {
        const now = nowIso();
        const summary: SessionSummary = {
          id: created.sessionId,
          title: 'New Session',
          createdAt: now,
          modifiedAt: now,
          messageCount: 0,
          projectPath: dir ?? '',
          workDir: dir,
          projectRoot: dir,
          workDirExists: true,
          zelvoProjectKey: options.zelvoProjectKey ?? null,
        };
        set((state) => ({ sessions: [summary, ...state.sessions] }));
      }
      set({ activeSessionId: created.sessionId });
      void get().fetchSessions();
      return created.sessionId;
    },

    branchSession: async (id, targetMessageId, title) => {
      const branched = await sessionsApi.branchSession(id, targetMessageId, title);
      const source = get().sessions.find((session) => session.id === id);
      if (!get().sessions.some((session) => session.id === branched.sessionId)) {
        const now = nowIso();
        const summary: SessionSummary = {
          id: branched.sessionId,
          title: branched.title?.trim() || 'New Session',
          createdAt: now,
          modifiedAt: now,
          messageCount: 0,
          projectPath: source?.projectPath ?? branched.workDir ?? '',
          workDir: branched.workDir ?? source?.workDir ?? null,
          projectRoot: source?.projectRoot ?? null,
          workDirExists: true,
          zelvoProjectKey: source?.zelvoProjectKey ?? null,
        };
        set((state) => ({ sessions: [summary, ...state.sessions] }));
      }
      void get().fetchSessions();
      return branched;
    },

    deleteSession: async (id) => {
      await sessionsApi.deleteSession(id);
      removeLocally([id]);
    },

    deleteSessions: async (ids) => {
      const result = await sessionsApi.batchDeleteSessions(ids);
      removeLocally(result.successes);
      return result;
    },

    renameSession: async (id, title) => {
      const trimmed = title.trim();
      if (trimmed === '') return;
      const previous = get().sessions.find((session) => session.id === id)?.title;
      get().updateSessionTitle(id, trimmed);
      try {
        await sessionsApi.renameSession(id, trimmed);
      } catch (error) {
        if (previous !== undefined) get().updateSessionTitle(id, previous);
        throw error;
      }
    },

    updateSessionTitle: (id, title) => {
      set((state) => ({
        sessions: state.sessions.map((session) => (session.id === id ? { ...session, title } : session)),
      }));
      const tabs = useTabStore.getState();
      if (tabs.tabs.some((tab) => tab.sessionId === id) && title.trim() !== '')
        tabs.updateTabTitle(id, title);
    },

    setActiveSession: (activeSessionId) => set({ activeSessionId }),
    enterBatchMode: () => set({ isBatchMode: true, selectedSessionIds: new Set() }),
    exitBatchMode: () => set({ isBatchMode: false, selectedSessionIds: new Set() }),
    toggleSessionSelected: (id) =>
      set((state) => {
        const selected = new Set(state.selectedSessionIds);
        if (selected.has(id)) selected.delete(id);
        else selected.add(id);
        return { selectedSessionIds: selected };
      }),
    selectSessions: (ids) =>
      set((state) => ({ selectedSessionIds: new Set([...state.selectedSessionIds, ...ids]) })),
    deselectSessions: (ids) =>
      set((state) => {
        const drop = new Set(ids);
        return { selectedSessionIds: new Set([...state.selectedSessionIds].filter((id) => !drop.has(id))) };
      }),
    clearSessionSelection: () => set({ selectedSessionIds: new Set() }),
  };
});

export function findSession(id: string): SessionSummary | undefined {
  return useSessionListStore.getState().sessions.find((session) => session.id === id);
}

/** The title shown for a session: its own, else the dictionary's "Untitled Session". */
export function shownTitle(session: Pick<SessionSummary, 'title'>, untitled: string): string {
  return session.title.trim() === '' ? untitled : session.title;
}

registerConversationLinks({
  lookupTitle: (id) => findSession(id)?.title,
  clearActiveSession: () => useSessionListStore.getState().setActiveSession(null),
});
