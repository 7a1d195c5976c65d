import { useEffect } from 'react';
import { promptSignInWhenNeeded } from '../cloud/accountStore';
import { useT } from '../i18n';
import { installGlobalShortcuts } from '../state/shortcuts';
import { getActiveTab, useTabStore } from '../state/tabStore';
import { useUiStore } from '../state/uiStore';
import { useIsMobile } from '../state/viewport';
import { Icon } from '../ui/Icon';
import { ContentArea } from './ContentArea';
import { Overlays } from './Overlays';
import { SidebarRegion } from './SidebarRegion';

function MobileHeader() {
  const t = useT();
  const toggleSidebar = useUiStore((ui) => ui.toggleSidebar);
  const activeTab = useTabStore(getActiveTab);
  return (
    <header className="mobile-header" data-testid="mobile-header">
      <button
        type="button"
        className="icon-button"
        aria-label={t('workspace.openMenu')}
        onClick={toggleSidebar}
      >
        <Icon name="menu" />
      </button>
      <span className="mobile-header-title">{activeTab?.title ?? ''}</span>
      {activeTab?.status === 'running' && <span className="mobile-header-status">{t('session.active')}</span>}
    </header>
  );
}

function SidebarReopenButton({ onOpen }: { onOpen: () => void }) {
  const t = useT();
  return (
    <button
      type="button"
      className="icon-button sidebar-reopen"
      aria-label={t('sidebar.toggle')}
      onClick={onOpen}
    >
      <Icon name="left_panel_open" />
    </button>
  );
}

export function MainShell() {
  const isMobile = useIsMobile();
  const sidebarOpen = useUiStore((ui) => ui.sidebarOpen);
  const setSidebarOpen = useUiStore((ui) => ui.setSidebarOpen);

  useEffect(() => installGlobalShortcuts(), []);
  // The application is ready once the shell shows: ask to sign in to the cloud when nobody is.
  useEffect(() => void promptSignInWhenNeeded(), []);
  // On a phone the sidebar starts closed and opens as an overlay.
  useEffect(() => {
    if (isMobile) setSidebarOpen(false);
  }, [isMobile, setSidebarOpen]);

  return (
    <div className={isMobile ? 'main-shell main-shell-mobile' : 'main-shell'} data-testid="main-shell">
      {sidebarOpen && isMobile && (
        <div
          className="sidebar-backdrop"
          data-testid="sidebar-backdrop"
          onClick={() => setSidebarOpen(false)}
        />
      )}
      {sidebarOpen && <SidebarRegion overlay={isMobile} />}
      <main className="main-column">
        {isMobile && <MobileHeader />}
        {!isMobile && !sidebarOpen && <SidebarReopenButton onOpen={() => setSidebarOpen(true)} />}
        <ContentArea />
      </main>
      <Overlays />
    </div>
  );
}
