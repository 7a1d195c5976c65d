// The saved form of the tab list, shared by the tab store and the start-up migration.

export type TabType = 'session' | 'scheduled' | 'terminal' | 'settings';

export interface SavedTab {
  sessionId: string;
  title: string;
  type: TabType;
}

export interface SavedTabs {
  openTabs: SavedTab[];
  activeTabId: string | null;
}

export const SCHEDULED_TAB_ID = '__scheduled__';
export const SETTINGS_TAB_ID = '__settings__';
export const TERMINAL_TAB_PREFIX = '__terminal__';

/** Terminal and settings tabs live for one page only; they are never saved. */
export function isTransientTab(tab: { sessionId: string; type?: string }): boolean {
  return (
    tab.type === 'terminal' ||
    tab.sessionId.startsWith(TERMINAL_TAB_PREFIX) ||
    tab.type === 'settings' ||
    tab.sessionId === SETTINGS_TAB_ID
  );
}

export function pickActiveId(tabs: { sessionId: string }[], preferred: unknown): string | null {
  if (typeof preferred === 'string' && tabs.some((tab) => tab.sessionId === preferred)) return preferred;
  return tabs[0]?.sessionId ?? null;
}

/** Accepts a plain list or {openTabs, activeTabId}; keeps only well-formed, persistable tabs. */
export function parseSavedTabs(data: unknown): SavedTabs {
  const list = Array.isArray(data)
    ? data
    : data && typeof data === 'object' && Array.isArray((data as { openTabs?: unknown }).openTabs)
      ? (data as { openTabs: unknown[] }).openTabs
      : [];
  const openTabs: SavedTab[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    const { sessionId, title, type } = entry as Record<string, unknown>;
    if (typeof sessionId !== 'string' || typeof title !== 'string') continue;
    const candidate = { sessionId, type: typeof type === 'string' ? type : undefined };
    if (isTransientTab(candidate)) continue;
    openTabs.push({ sessionId, title, type: type === 'scheduled' ? 'scheduled' : 'session' });
  }
  const preferred = Array.isArray(data) ? null : (data as { activeTabId?: unknown } | null)?.activeTabId;
  return { openTabs, activeTabId: pickActiveId(openTabs, preferred) };
}
