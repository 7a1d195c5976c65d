// Every screen of the settings dialog, and the rules for which one is shown.
// Tab ids are the payload of every request to open a screen (tray menu,
// slash commands, links between screens), so they never change.

export type SettingsTabId =
  | 'account'
  | 'permissions'
  | 'general'
  | 'h5Access'
  | 'mcp'
  | 'activity'
  | 'about'
  | 'providers'
  | 'adapters'
  | 'terminal'
  | 'agents'
  | 'skills'
  | 'plugins'
  | 'memory'
  | 'computerUse'
  | 'diagnostics';

/**
 * Where a tab's entry sits in the tab column: the first group (with About at
 * its foot, below a line), or the labelled "More" group under it that gathers
 * the screens otherwise reached only through commands and links.
 */
export type ColumnGroup = 'main' | 'foot' | 'more';

export interface SettingsTab {
  id: SettingsTabId;
  icon: string;
  column: ColumnGroup;
  /** False while the tab's screen is still a notice: such a tab gets no "More" entry (the first group is fixed). */
  built: boolean;
  /** True for screens that work only inside the desktop shell. */
  desktopOnly?: boolean;
}

// Column order is the order of this list.
export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'account', icon: 'account_circle', column: 'main', built: true },
  { id: 'permissions', icon: 'shield', column: 'main', built: true },
  { id: 'general', icon: 'tune', column: 'main', built: true },
  { id: 'h5Access', icon: 'qr_code_2', column: 'main', built: true },
  { id: 'mcp', icon: 'dns', column: 'main', built: false },
  { id: 'activity', icon: 'monitoring', column: 'main', built: true },
  { id: 'about', icon: 'info', column: 'foot', built: true },
  { id: 'providers', icon: 'hub', column: 'more', built: true },
  { id: 'adapters', icon: 'forum', column: 'more', built: false },
  { id: 'terminal', icon: 'terminal', column: 'more', built: true, desktopOnly: true },
  { id: 'agents', icon: 'smart_toy', column: 'more', built: false },
  { id: 'skills', icon: 'construction', column: 'more', built: false },
  { id: 'plugins', icon: 'extension', column: 'more', built: false },
  { id: 'memory', icon: 'psychology', column: 'more', built: false },
  { id: 'computerUse', icon: 'mouse', column: 'more', built: false },
  { id: 'diagnostics', icon: 'stethoscope', column: 'more', built: true },
];

/** The screen the dialog shows when it opens without a request. */
export const DEFAULT_SETTINGS_TAB: SettingsTabId = 'about';

export interface ColumnGroups {
  /** The first group in its fixed order, About last. */
  first: readonly SettingsTab[];
  /** The "More" group: only screens that exist here (no entry leads to a notice). */
  more: readonly SettingsTab[];
}

export function columnGroups(desktop: boolean): ColumnGroups {
  return {
    first: SETTINGS_TABS.filter((tab) => tab.column !== 'more'),
    more: SETTINGS_TABS.filter((tab) => tab.column === 'more' && tab.built && (desktop || !tab.desktopOnly)),
  };
}

/**
 * Whether a section's screen and server endpoints exist in this version.
 * Views of an unbuilt section say so instead of calling its endpoints.
 */
export function isSectionBuilt(id: SettingsTabId): boolean {
  return SETTINGS_TABS.some((tab) => tab.id === id && tab.built);
}

export function isSettingsTabId(value: string): value is SettingsTabId {
  return SETTINGS_TABS.some((tab) => tab.id === value);
}

export function settingsTabLabelKey(id: SettingsTabId): string {
  return `settings.tab.${id}`;
}

/**
 * The tab view after a request: a pending request always wins (and is then
 * consumed), even for an id with no screen, which shows an empty area with
 * nothing highlighted rather than silently staying on the old screen.
 */
export function applyPendingTab(current: string, pending: string | null): string {
  return pending === null ? current : pending;
}

/** The column entry to highlight for the shown tab; none for tabs without an entry and unknown ids. */
export function highlightedColumnTab(shown: string, entries: readonly SettingsTab[]): SettingsTabId | null {
  return entries.some((tab) => tab.id === shown) ? (shown as SettingsTabId) : null;
}

/**
 * Arrow-key movement inside one group of the vertical tab column (wrapping,
 * like a menu); Home and End jump to the group's ends. From a tab outside the
 * group the arrows start at the ends. Other keys return null.
 */
export function columnTabForKey(
  current: string,
  key: string,
  group: readonly SettingsTab[],
): SettingsTabId | null {
  const ids = group.map((tab) => tab.id);
  if (ids.length === 0) return null;
  const index = ids.indexOf(current as SettingsTabId);
  switch (key) {
    case 'Home':
      return ids[0];
    case 'End':
      return ids[ids.length - 1];
    case 'ArrowDown':
      return index < 0 ? ids[0] : ids[(index + 1) % ids.length];
    case 'ArrowUp':
      return index < 0 ? ids[ids.length - 1] : ids[(index - 1 + ids.length) % ids.length];
    default:
      return null;
  }
}
