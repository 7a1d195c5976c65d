import { useT } from '../i18n';
import { useTabStore, type Tab } from '../state/tabStore';
import { IconButton } from '../ui/IconButton';
import { TerminalView } from './TerminalView';

/** A terminal shown as the content of its tab; its runtime is the tab's own and outlives tab switches. */
export function TerminalTab({ tab }: { tab: Tab }) {
  const t = useT();
  const closeTab = useTabStore((tabs) => tabs.closeTab);
  return (
    <div className="terminal-tab" data-testid="terminal-tab">
      <div className="terminal-tab-bar">
        <span>{tab.title}</span>
        <IconButton icon="close" label={t('terminal.closeTab')} onClick={() => closeTab(tab.sessionId)} />
      </div>
      <TerminalView key={tab.sessionId} runtimeId={tab.sessionId} cwd={tab.terminalCwd} preserveOnUnmount />
    </div>
  );
}
