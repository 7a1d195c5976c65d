import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { isDesktopRuntime } from '../api/desktop';
import { useT } from '../i18n';
import { Dialog } from '../layout/Dialog';
import { useUiStore } from '../state/uiStore';
import { Icon } from '../ui/Icon';
import { SettingsScreen } from './SettingsScreen';
import {
  DEFAULT_SETTINGS_TAB,
  applyPendingTab,
  columnGroups,
  columnTabForKey,
  highlightedColumnTab,
  isSettingsTabId,
  settingsTabLabelKey,
  type SettingsTab,
} from './settingsTabs';

const tabElementId = (id: string) => `settings-tab-${id}`;
const PANEL_ID = 'settings-tab-panel';
const MORE_HEADING_ID = 'settings-more-heading';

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

  const groups = useMemo(() => columnGroups(isDesktopRuntime()), []);
  const highlighted = highlightedColumnTab(shownTab, [...groups.first, ...groups.more]);

  // Each group is its own tab list: the arrows move inside it, the Tab key
  // enters it on its highlighted entry, else on its first.
  const focusableIn = (group: readonly SettingsTab[]): string | undefined =>
    group.find((tab) => tab.id === highlighted)?.id ?? group[0]?.id;

  const onGroupKeyDown = (group: readonly SettingsTab[]) => (event: KeyboardEvent<HTMLDivElement>) => {
    const next = columnTabForKey(shownTab, event.key, group);
    if (next === null) return;
    event.preventDefault();
    setShownTab(next);
    tabRefs.current.get(next)?.focus();
  };

  const renderEntry = (tab: SettingsTab, focusable: string | undefined) => {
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
        tabIndex={tab.id === focusable ? 0 : -1}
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
        <div className="settings-tab-column">
          <div
            className="settings-tab-group"
            role="tablist"
            aria-orientation="vertical"
            aria-label={t('settings.tabListLabel')}
            onKeyDown={onGroupKeyDown(groups.first)}
          >
            {groups.first
              .filter((tab) => tab.column === 'main')
              .map((tab) => renderEntry(tab, focusableIn(groups.first)))}
            <div className="settings-tab-separator" aria-hidden="true" />
            {groups.first
              .filter((tab) => tab.column === 'foot')
              .map((tab) => renderEntry(tab, focusableIn(groups.first)))}
          </div>
          {groups.more.length > 0 && (
            <>
              <h3 className="settings-tab-group-heading" id={MORE_HEADING_ID}>
                {t('settings.moreTabs')}
              </h3>
              <div
                className="settings-tab-group"
                role="tablist"
                aria-orientation="vertical"
                aria-labelledby={MORE_HEADING_ID}
                onKeyDown={onGroupKeyDown(groups.more)}
              >
                {groups.more.map((tab) => renderEntry(tab, focusableIn(groups.more)))}
              </div>
            </>
          )}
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
