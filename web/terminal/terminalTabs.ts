// Terminals opened as tabs of the content area. Each tab keeps its runtime
// while other tabs are shown; closing the tab ends its shell.
import { t } from '../i18n';
import { TERMINAL_TAB_PREFIX } from '../state/persistedTabs';
import { setTerminalTabDisposer, useTabStore } from '../state/tabStore';
import { disposeRuntime } from './terminalRuntime';

let tabCounter = 0;

// Every terminal tab is opened here, so the disposer is in place before the first one closes.
setTerminalTabDisposer((tab) => disposeRuntime(tab.sessionId));

/** Opens a new terminal tab (in `cwd` when given) and shows it. */
export function openTerminalTab(cwd: string | null = null): string {
  tabCounter += 1;
  const id = `${TERMINAL_TAB_PREFIX}${tabCounter}`;
  const tabs = useTabStore.getState();
  tabs.openTab(id, t('terminal.tabTitle', { number: tabCounter }), 'terminal');
  useTabStore.setState((state) => ({
    tabs: state.tabs.map((tab) =>
      tab.sessionId === id ? { ...tab, terminalCwd: cwd, terminalRuntimeId: tabCounter } : tab,
    ),
  }));
  return id;
}
