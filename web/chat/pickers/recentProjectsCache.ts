import { listRecentProjects, type RecentProject } from '../../api/sessions';

const CACHE_MS = 30_000;

let cached: { at: number; projects: Promise<RecentProject[]> } | null = null;

/** Recent projects, shared by every picker for 30 s; a failed load is not kept. */
export function loadRecentProjects(now = Date.now()): Promise<RecentProject[]> {
  if (cached && now - cached.at < CACHE_MS) return cached.projects;
  const projects = listRecentProjects();
  const entry = { at: now, projects };
  cached = entry;
  projects.catch(() => {
    if (cached === entry) cached = null;
  });
  return projects;
}

/** A newly chosen folder should show up among the recent ones next time. */
export function clearRecentProjectsCache(): void {
  cached = null;
}
