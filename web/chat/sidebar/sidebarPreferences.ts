// The sidebar's grouping preferences: their shape, defaults and cleaning. Kept in local storage and
// mirrored on the server, so both sides clean values the same way.

export type ProjectOrganization = 'project' | 'recentProject' | 'time';
export type ProjectSortBy = 'createdAt' | 'updatedAt';

export interface SidebarPreferences {
  projectOrder: string[];
  pinnedProjects: string[];
  hiddenProjects: string[];
  projectOrganization: ProjectOrganization;
  projectSortBy: ProjectSortBy;
}

export const DEFAULT_SIDEBAR_PREFERENCES: SidebarPreferences = {
  projectOrder: [],
  pinnedProjects: [],
  hiddenProjects: [],
  projectOrganization: 'recentProject',
  projectSortBy: 'updatedAt',
};

export const SIDEBAR_STORAGE_KEYS = {
  projectOrder: 'tavlo-sidebar-project-order',
  pinnedProjects: 'tavlo-sidebar-pinned-projects',
  hiddenProjects: 'tavlo-sidebar-hidden-projects',
  projectOrganization: 'tavlo-sidebar-project-organization',
  projectSortBy: 'tavlo-sidebar-project-sort',
} as const;

/** Non-empty texts only, duplicates removed, order kept. */
export function cleanKeyList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  for (const item of value) {
    if (typeof item === 'string' && item !== '') seen.add(item);
  }
  return [...seen];
}

export function isProjectOrganization(value: unknown): value is ProjectOrganization {
  return value === 'project' || value === 'recentProject' || value === 'time';
}

export function isProjectSortBy(value: unknown): value is ProjectSortBy {
  return value === 'createdAt' || value === 'updatedAt';
}

/** Any value (stored, from the server) as complete preferences; unknown parts take the defaults. */
export function normalizeSidebarPreferences(raw: unknown): SidebarPreferences {
  const value = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    projectOrder: cleanKeyList(value.projectOrder),
    pinnedProjects: cleanKeyList(value.pinnedProjects),
    hiddenProjects: cleanKeyList(value.hiddenProjects),
    projectOrganization: isProjectOrganization(value.projectOrganization)
      ? value.projectOrganization
      : DEFAULT_SIDEBAR_PREFERENCES.projectOrganization,
    projectSortBy: isProjectSortBy(value.projectSortBy)
      ? value.projectSortBy
      : DEFAULT_SIDEBAR_PREFERENCES.projectSortBy,
  };
}

export function sameSidebarPreferences(a: SidebarPreferences, b: SidebarPreferences): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
