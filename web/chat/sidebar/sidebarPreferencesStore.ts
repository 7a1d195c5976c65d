// Sidebar preferences: local storage first, mirrored to the server; server failures stay silent.
import { create } from 'zustand';
import { getDesktopUiPreferences, putSidebarPreferences } from '../../api/desktopUi';
import { readJson, readStorage, writeStorage } from '../../state/storage';
import {
  DEFAULT_SIDEBAR_PREFERENCES,
  normalizeSidebarPreferences,
  sameSidebarPreferences,
  SIDEBAR_STORAGE_KEYS,
  type ProjectOrganization,
  type ProjectSortBy,
  type SidebarPreferences,
} from './sidebarPreferences';

export function readStoredSidebarPreferences(): SidebarPreferences {
  return normalizeSidebarPreferences({
    projectOrder: readJson(SIDEBAR_STORAGE_KEYS.projectOrder),
    pinnedProjects: readJson(SIDEBAR_STORAGE_KEYS.pinnedProjects),
    hiddenProjects: readJson(SIDEBAR_STORAGE_KEYS.hiddenProjects),
    projectOrganization: readStorage(SIDEBAR_STORAGE_KEYS.projectOrganization),
    projectSortBy: readStorage(SIDEBAR_STORAGE_KEYS.projectSortBy),
  });
}

function storeLocally(preferences: SidebarPreferences): void {
  writeStorage(SIDEBAR_STORAGE_KEYS.projectOrder, JSON.stringify(preferences.projectOrder));
  writeStorage(SIDEBAR_STORAGE_KEYS.pinnedProjects, JSON.stringify(preferences.pinnedProjects));
  writeStorage(SIDEBAR_STORAGE_KEYS.hiddenProjects, JSON.stringify(preferences.hiddenProjects));
  writeStorage(SIDEBAR_STORAGE_KEYS.projectOrganization, preferences.projectOrganization);
  writeStorage(SIDEBAR_STORAGE_KEYS.projectSortBy, preferences.projectSortBy);
}

function pushToServer(preferences: SidebarPreferences): void {
  putSidebarPreferences(preferences).catch(() => {});
}

interface SidebarPreferencesState {
  preferences: SidebarPreferences;
  /** Counts local changes, so a server answer that arrives after one can be recognised as stale. */
  revision: number;

  syncWithServer: () => Promise<void>;
  setOrganization: (organization: ProjectOrganization) => void;
  setSortBy: (sortBy: ProjectSortBy) => void;
  setProjectOrder: (order: string[]) => void;
  togglePinned: (key: string) => void;
  setHidden: (key: string, hidden: boolean) => void;
  /** A folder just used for a new session shows its group again. */
  unhideProjects: (keys: string[]) => void;
}

const toggled = (list: string[], key: string, on: boolean) =>
  on ? (list.includes(key) ? list : [...list, key]) : list.filter((item) => item !== key);

export const useSidebarPreferencesStore = create<SidebarPreferencesState>((set, get) => {
  const change = (next: Partial<SidebarPreferences>) => {
    const preferences = normalizeSidebarPreferences({ ...get().preferences, ...next });
    set((state) => ({ preferences, revision: state.revision + 1 }));
    storeLocally(preferences);
    pushToServer(preferences);
  };

  return {
    preferences: readStoredSidebarPreferences(),
    revision: 0,

    syncWithServer: async () => {
      const revisionAtStart = get().revision;
      let answer;
      try {
        answer = await getDesktopUiPreferences();
      } catch {
        return;
      }
      if (get().revision !== revisionAtStart) return;
      const local = get().preferences;
      if (!answer.exists) {
        if (!sameSidebarPreferences(local, DEFAULT_SIDEBAR_PREFERENCES)) pushToServer(local);
        return;
      }
      const server = normalizeSidebarPreferences(answer.sidebar);
      if (sameSidebarPreferences(server, local)) return;
      set({ preferences: server });
      storeLocally(server);
    },

    // A new organisation or sort field starts from the natural order again.
    setOrganization: (projectOrganization) =>
      change(
        projectOrganization === 'recentProject'
          ? { projectOrganization }
          : { projectOrganization, projectOrder: [] },
      ),
    setSortBy: (projectSortBy) => change({ projectSortBy, projectOrder: [] }),
    setProjectOrder: (projectOrder) => change({ projectOrder }),
    togglePinned: (key) => {
      const { pinnedProjects } = get().preferences;
      change({ pinnedProjects: toggled(pinnedProjects, key, !pinnedProjects.includes(key)) });
    },
    setHidden: (key, hidden) =>
      change({ hiddenProjects: toggled(get().preferences.hiddenProjects, key, hidden) }),
    unhideProjects: (keys) => {
      const { hiddenProjects } = get().preferences;
      if (keys.some((key) => hiddenProjects.includes(key))) {
        change({ hiddenProjects: hiddenProjects.filter((key) => !keys.includes(key)) });
      }
    },
  };
});
