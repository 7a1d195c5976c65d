// The user's cloud projects (or the one local project while nobody is signed in).
import { create } from 'zustand';
import { errorMessage } from '../api/errors';
import {
  listCloudProjects,
  refreshCloudProjects,
  type CloudProject,
  type CloudProjectsAnswer,
} from '../api/zelvo';

/** The project the server lists while nobody is signed in: sessions on this machine only. */
export const LOCAL_PROJECT_KEY = 'local';

interface CloudProjectsState {
  projects: CloudProject[];
  needsLogin: boolean;
  errors: string[];
  isLoading: boolean;
  lastFetchedAt: string | null;
  fetchedOnce: boolean;

  fetchProjects: () => Promise<void>;
  refreshProjects: () => Promise<void>;
}

export const useCloudProjectsStore = create<CloudProjectsState>((set) => {
  const load = async (request: () => Promise<CloudProjectsAnswer>, failureLabel: string) => {
    set({ isLoading: true });
    try {
      const answer = await request();
      set({
        projects: answer.projects,
        needsLogin: answer.needsLogin,
        errors: answer.errors,
        lastFetchedAt: answer.fetchedAt,
        isLoading: false,
        fetchedOnce: true,
      });
    } catch (error) {
      console.warn(`[zelvoProjectsStore] ${failureLabel} failed:`, errorMessage(error));
      set({ errors: [errorMessage(error)], isLoading: false, fetchedOnce: true });
    }
  };

  return {
    projects: [],
    needsLogin: false,
    errors: [],
    isLoading: false,
    lastFetchedAt: null,
    fetchedOnce: false,

    fetchProjects: () => load(listCloudProjects, 'fetch'),
    refreshProjects: () => load(refreshCloudProjects, 'refresh'),
  };
});
