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

/** Where a tab's entry sits in the tab column: the main list, the foot below a separator, or nowhere. */
export type ColumnPlace = 'main' | 'foot' | 'hidden';

export interface SettingsTab {
  id: SettingsTabId;
  icon: string;
  column: ColumnPlace;
}

// Column order is the order of this list.
export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'account', icon: 'account_circle', column: 'main' },
  { id: 'permissions', icon: 'shield', column: 'main' },
  { id: 'general', icon: 'tune', column: 'main' },
  { id: 'h5Access', icon: 'qr_code_2', column: 'main' },
  { id: 'mcp', icon: 'dns', column: 'main' },
  { id: 'activity', icon: 'monitoring', column: 'main' },
  { id: 'about', icon: 'info', column: 'foot' },
  { id: 'providers', icon: 'hub', column: 'hidden' },
  { id: 'adapters', icon: 'forum', column: 'hidden' },
  { id: 'terminal', icon: 'terminal', column: 'hidden' },
  { id: 'agents', icon: 'smart_toy', column: 'hidden' },
  { id: 'skills', icon: 'construction', column: 'hidden' },
  { id: 'plugins', icon: 'extension', column: 'hidden' },
  { id: 'memory', icon: 'psychology', column: 'hidden' },
  { id: 'computerUse', icon: 'mouse', column: 'hidden' },
  { id: 'diagnostics', icon: 'stethoscope', column: 'hidden' },
];

/** The screen the dialog shows when it opens without a request. */
export const DEFAULT_SETTINGS_TAB: SettingsTabId = 'about';

export const COLUMN_TABS: readonly SettingsTab[] = SETTINGS_TABS.filter((tab) => tab.column !== 'hidden');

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

/** The column entry to highlight for the shown tab; none for hidden tabs and unknown ids. */
export function highlightedColumnTab(shown: string): SettingsTabId | null {
  return COLUMN_TABS.some((tab) => tab.id === shown) ? (shown as SettingsTabId) : null;
}

/**
 * Arrow-key movement in the vertical tab column (wrapping, like a menu);
 * Home and End jump to the ends. From a tab with no entry in the column the
 * arrows start at the ends. Other keys return null.
 */
export function columnTabForKey(current: string, key: string): SettingsTabId | null {
  const ids = COLUMN_TABS.map((tab) => tab.id);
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
