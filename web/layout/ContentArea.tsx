import { ChatView } from '../chat/ChatView';
import { StartPage } from '../chat/start/StartPage';
import { useT } from '../i18n';
import { getActiveTab, useTabStore } from '../state/tabStore';
import { TerminalTab } from '../terminal/TerminalTab';
import { EmptyRegion } from './EmptyRegion';

export type ContentView = 'start' | 'scheduled' | 'terminal' | 'chat';

/** No active tab → start page; a scheduled tab → the tasks page; a terminal tab → its terminal; any other tab → its conversation. */
export function contentViewFor(tab: { type: string } | null): ContentView {
  if (!tab) return 'start';
  if (tab.type === 'scheduled' || tab.type === 'terminal') return tab.type;
  return 'chat';
}

export function ContentArea() {
  const t = useT();
  const activeTab = useTabStore(getActiveTab);
  const view = contentViewFor(activeTab);
  return (
    <section className="content-area" data-testid="content-area" data-content-view={view}>
      {view === 'start' && <StartPage />}
      {view === 'scheduled' && (
        <EmptyRegion region="scheduled-page">
          <p>{t('workspace.scheduledPageEmpty')}</p>
        </EmptyRegion>
      )}
      {view === 'terminal' && activeTab && <TerminalTab key={activeTab.sessionId} tab={activeTab} />}
      {view === 'chat' && activeTab && <ChatView sessionId={activeTab.sessionId} />}
    </section>
  );
}
