import { useEffect, useState } from 'react';
import { useCloudProjectsStore } from '../../cloud/cloudProjectsStore';
import { useSessionListStore } from './sessionListStore';
import { useSidebarPreferencesStore } from './sidebarPreferencesStore';

export const REFRESH_INTERVAL_MS = 30_000;
export const FOCUS_REFRESH_SPACING_MS = 5_000;

/**
 * Keeps the list fresh while the sidebar is shown: at mount, every 30 s while the page is visible, and
 * when the window comes back (unless a fetch started less than 5 s ago). Cloud projects every 30 s.
 */
export function useSidebarRefresh(): void {
  useEffect(() => {
    const sessions = useSessionListStore.getState();
    const projects = useCloudProjectsStore.getState();
    void sessions.fetchSessions();
    void projects.fetchProjects();
    void useSidebarPreferencesStore.getState().syncWithServer();

    const sessionTimer = setInterval(() => {
      if (document.visibilityState !== 'hidden') void useSessionListStore.getState().fetchSessions();
    }, REFRESH_INTERVAL_MS);
    const projectTimer = setInterval(
      () => void useCloudProjectsStore.getState().fetchProjects(),
      REFRESH_INTERVAL_MS,
    );
    const onReturn = () => {
      if (document.visibilityState === 'hidden') return;
      const { lastFetchStartedAt, fetchSessions } = useSessionListStore.getState();
      if (Date.now() - lastFetchStartedAt >= FOCUS_REFRESH_SPACING_MS) void fetchSessions();
    };
    window.addEventListener('focus', onReturn);
    document.addEventListener('visibilitychange', onReturn);
    return () => {
      clearInterval(sessionTimer);
      clearInterval(projectTimer);
      window.removeEventListener('focus', onReturn);
      document.removeEventListener('visibilitychange', onReturn);
    };
  }, []);
}

/** The current time, ticking once a minute, for relative ages. */
export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}
