// Turns the session list and the cloud projects into the sidebar's ordered groups.
import type { SessionSummary } from '../../api/sessions';
import { isPlaceholderTitle } from '../../conversation/autoTitle';
import type { SidebarPreferences } from './sidebarPreferences';

export const UNCLASSIFIED_KEY = '__unclassified__';
/** The one section of the chronological organisation, which has no project headers. */
export const ALL_SESSIONS_KEY = '__all__';
export const SESSIONS_PER_GROUP = 6;

export interface GroupProject {
  key: string;
  /** The name shown, already in the interface language. */
  title: string;
  kind: 'own' | 'shared';
  tenantName: string | null;
  ownerName: string | null;
}

export interface SessionGroup {
  key: string;
  title: string;
  subtitle: string | null;
  badge: 'own' | 'shared' | null;
  sessions: SessionSummary[];
  /** Time of the newest session by the sort field, 0 when empty. */
  newest: number;
  pinned: boolean;
}

function timeOf(session: SessionSummary, sortBy: SidebarPreferences['projectSortBy']): number {
  const time = Date.parse(sortBy === 'createdAt' ? session.createdAt : session.modifiedAt);
  return Number.isNaN(time) ? 0 : time;
}

function newestFirst(
  sessions: SessionSummary[],
  sortBy: SidebarPreferences['projectSortBy'],
): SessionSummary[] {
  return [...sessions].sort((a, b) => timeOf(b, sortBy) - timeOf(a, sortBy));
}

export function filterSessions(sessions: SessionSummary[], search: string): SessionSummary[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return sessions;
  return sessions.filter((session) => session.title.toLowerCase().includes(needle));
}

const byTitle = (a: SessionGroup, b: SessionGroup) => a.title.localeCompare(b.title);
const byNewest = (a: SessionGroup, b: SessionGroup) => b.newest - a.newest;

/** Groups with sessions by their newest session, then empty groups alphabetically. */
function naturalOrder(groups: SessionGroup[]): SessionGroup[] {
  const filled = groups.filter((group) => group.sessions.length > 0).sort(byNewest);
  const empty = groups.filter((group) => group.sessions.length === 0).sort(byTitle);
  return [...filled, ...empty];
}

function preferredOrder(groups: SessionGroup[], preferences: SidebarPreferences): SessionGroup[] {
  if (preferences.projectOrganization === 'project') return [...groups].sort(byTitle);
  const position = new Map(preferences.projectOrder.map((key, index) => [key, index]));
  const listed = groups
    .filter((group) => position.has(group.key))
    .sort((a, b) => position.get(a.key)! - position.get(b.key)!);
  const unlisted = naturalOrder(groups.filter((group) => !position.has(group.key)));
  return [...listed, ...unlisted];
}

export interface GroupingInput {
  sessions: SessionSummary[];
  projects: GroupProject[];
  preferences: SidebarPreferences;
  search: string;
  unclassifiedTitle: string;
  unclassifiedSubtitle: string;
}

/** The groups the sidebar shows, in order. The chronological organisation gives one section. */
export function buildSessionGroups(input: GroupingInput): SessionGroup[] {
  const { preferences } = input;
  const filtered = filterSessions(input.sessions, input.search);
  const sortBy = preferences.projectSortBy;
  if (preferences.projectOrganization === 'time') {
    const sessions = newestFirst(filtered, sortBy);
    const newest = sessions.length > 0 ? timeOf(sessions[0], sortBy) : 0;
    return [
      { key: ALL_SESSIONS_KEY, title: '', subtitle: null, badge: null, sessions, newest, pinned: false },
    ];
  }

  const pinned = new Set(preferences.pinnedProjects);
  const hidden = new Set(preferences.hiddenProjects);
  const byProject = new Map<string, SessionSummary[]>();
  const unclassified: SessionSummary[] = [];
  const known = new Set(input.projects.map((project) => project.key));
  for (const session of filtered) {
    const key = session.zelvoProjectKey;
    if (key && known.has(key)) byProject.set(key, [...(byProject.get(key) ?? []), session]);
    else unclassified.push(session);
  }
  const searching = input.search.trim() !== '';
  const groups: SessionGroup[] = [];
  for (const project of input.projects) {
    if (hidden.has(project.key) || groups.some((group) => group.key === project.key)) continue;
    const sessions = newestFirst(byProject.get(project.key) ?? [], sortBy);
    // While searching, a project without matches is only noise.
    if (searching && sessions.length === 0) continue;
    groups.push({
      key: project.key,
      title: project.title,
      subtitle: project.kind === 'shared' ? (project.tenantName ?? project.ownerName) : null,
      badge: project.kind,
      sessions,
      newest: sessions.length > 0 ? timeOf(sessions[0], sortBy) : 0,
      pinned: pinned.has(project.key),
    });
  }
  const ordered = [
    ...preferredOrder(naturalOrder(groups.filter((group) => group.pinned)), preferences),
    ...preferredOrder(naturalOrder(groups.filter((group) => !group.pinned)), preferences),
  ];
  if (unclassified.length > 0) {
    const sessions = newestFirst(unclassified, sortBy);
    ordered.push({
      key: UNCLASSIFIED_KEY,
      title: input.unclassifiedTitle,
      subtitle: input.unclassifiedSubtitle,
      badge: null,
      sessions,
      newest: timeOf(sessions[0], sortBy),
      pinned: false,
    });
  }
  return ordered;
}

/** The rows of a group: the first six unless expanded, plus the active session when it is further down. */
export function visibleSessions(
  group: Pick<SessionGroup, 'sessions'>,
  expanded: boolean,
  activeSessionId: string | null,
): SessionSummary[] {
  if (expanded || group.sessions.length <= SESSIONS_PER_GROUP) return group.sessions;
  const shown = group.sessions.slice(0, SESSIONS_PER_GROUP);
  const active = group.sessions.find((session) => session.id === activeSessionId);
  if (active && !shown.includes(active)) shown.push(active);
  return shown;
}

/** The order after dropping `dragged` before or after `target`; keys not shown keep their relative place at the end. */
export function reorderGroups(
  shownKeys: string[],
  dragged: string,
  target: string,
  placeAfter: boolean,
): string[] {
  if (dragged === target || !shownKeys.includes(dragged) || !shownKeys.includes(target)) return shownKeys;
  const rest = shownKeys.filter((key) => key !== dragged && key !== UNCLASSIFIED_KEY);
  const index = rest.indexOf(target) + (placeAfter ? 1 : 0);
  rest.splice(index, 0, dragged);
  return rest;
}

/** Sessions between two clicked ones (inclusive) in the shown order, for Shift-click. */
export function sessionRange(orderedIds: string[], fromId: string | null, toId: string): string[] {
  const to = orderedIds.indexOf(toId);
  const from = fromId === null ? -1 : orderedIds.indexOf(fromId);
  if (to < 0) return [];
  if (from < 0) return [toId];
  const [start, end] = from <= to ? [from, to] : [to, from];
  return orderedIds.slice(start, end + 1);
}

/**
 * A fetched list merged over the current one: a placeholder title from the server does not replace a
 * real title we already know, and of two entries with one id the later modified wins.
 */
export function mergeSessionLists(previous: SessionSummary[], fetched: SessionSummary[]): SessionSummary[] {
  const previousById = new Map(previous.map((session) => [session.id, session]));
  const merged = new Map<string, SessionSummary>();
  for (const session of fetched) {
    const seen = merged.get(session.id);
    if (seen && timeOf(seen, 'updatedAt') >= timeOf(session, 'updatedAt')) continue;
    const before = previousById.get(session.id);
    const keepTitle = before && isPlaceholderTitle(session.title) && !isPlaceholderTitle(before.title);
    merged.set(session.id, keepTitle ? { ...session, title: before.title } : session);
  }
  return [...merged.values()];
}
