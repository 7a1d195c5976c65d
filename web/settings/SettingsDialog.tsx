import { useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { Dialog } from '../layout/Dialog';
import { useUiStore } from '../state/uiStore';
import { Icon } from '../ui/Icon';
import { SettingsScreen } from './SettingsScreen';
import {
  COLUMN_TABS,
  DEFAULT_SETTINGS_TAB,
  applyPendingTab,
  columnTabForKey,
  highlightedColumnTab,
  isSettingsTabId,
  settingsTabLabelKey,
  type SettingsTab,
} from './settingsTabs';

const tabElementId = (id: string) => `settings-tab-${id}`;
const PANEL_ID = 'settings-tab-panel';

/**
 * The settings dialog: a column of tabs and the chosen tab's screen. It is
 * rendered only while open, so every opening starts a fresh tab view; requests
 * for a tab arrive through the UI store's pending tab, before or while open.
 */
export function SettingsDialog() {
  const t = useT();
  const closeSettings = useUiStore((ui) => ui.closeSettings);
  const pendingTab = useUiStore((ui) => ui.pendingSettingsTab);
  const setPendingTab = useUiStore((ui) => ui.setPendingSettingsTab);
  const [shownTab, setShownTab] = useState<string>(() => applyPendingTab(DEFAULT_SETTINGS_TAB, pendingTab));
  const tabRefs = useRef(new Map<string, HTMLButtonElement>());

  // Layout effect: the switch lands before paint, so a request never flashes the old screen.
  useLayoutEffect(() => {
    if (pendingTab === null) return;
    setShownTab((current) => applyPendingTab(current, pendingTab));
    setPendingTab(null);
  }, [pendingTab, setPendingTab]);

  const highlighted = highlightedColumnTab(shownTab);
  // With no entry highlighted the first one still takes the Tab key into the column.
  const focusableTab = highlighted ?? COLUMN_TABS[0].id;

  const onColumnKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = columnTabForKey(shownTab, event.key);
    if (next === null) return;
    event.preventDefault();
    setShownTab(next);
    tabRefs.current.get(next)?.focus();
  };

  const renderEntry = (tab: SettingsTab) => {
    const selected = tab.id === highlighted;
    return (
      <button
        key={tab.id}
        ref={(element) => {
          if (element) tabRefs.current.set(tab.id, element);
          else tabRefs.current.delete(tab.id);
        }}
        type="button"
        role="tab"
        id={tabElementId(tab.id)}
        aria-selected={selected}
        aria-controls={PANEL_ID}
        tabIndex={tab.id === focusableTab ? 0 : -1}
        className={selected ? 'settings-tab settings-tab-active' : 'settings-tab'}
        data-tab={tab.id}
        onClick={() => setShownTab(tab.id)}
      >
        <Icon name={tab.icon} />
        <span>{t(settingsTabLabelKey(tab.id))}</span>
      </button>
    );
  };

  return (
    <Dialog
      title={t('settings.title')}
      onClose={closeSettings}
      testId="settings-dialog"
      width={920}
      className="settings-dialog"
    >
      <div className="settings-layout">
        <div
          className="settings-tab-column"
          role="tablist"
          aria-orientation="vertical"
          aria-label={t('settings.tabListLabel')}
          onKeyDown={onColumnKeyDown}
        >
          {COLUMN_TABS.filter((tab) => tab.column === 'main').map(renderEntry)}
          <div className="settings-tab-separator" role="separator" />
          {COLUMN_TABS.filter((tab) => tab.column === 'foot').map(renderEntry)}
        </div>
        <div
          className="settings-screen"
          id={PANEL_ID}
          role="tabpanel"
          data-settings-tab={shownTab}
          {...(highlighted
            ? { 'aria-labelledby': tabElementId(highlighted) }
            : { 'aria-label': screenLabel(shownTab, t) })}
        >
          <SettingsScreen tab={shownTab} />
        </div>
      </div>
    </Dialog>
  );
}

function screenLabel(tab: string, t: (key: string) => string): string {
  return isSettingsTabId(tab) ? t(settingsTabLabelKey(tab)) : t('settings.title');
}
