import { useState } from 'react';
import { IconButton } from '../ui/IconButton';
import { Sidebar } from '../chat/sidebar/Sidebar';
import { AccountContent } from '../cloud/AccountContent';
import { useT } from '../i18n';
import { useUiStore } from '../state/uiStore';
import { AppearanceControls } from './AppearanceControls';
import { Dialog } from './Dialog';

export function SidebarRegion({ overlay }: { overlay: boolean }) {
  const t = useT();
  const openSettings = useUiStore((ui) => ui.openSettings);
  const setSidebarOpen = useUiStore((ui) => ui.setSidebarOpen);
  // Until the settings dialog has its Account tab, the account lives behind the footer button.
  const [accountOpen, setAccountOpen] = useState(false);
  return (
    <aside
      className={overlay ? 'sidebar sidebar-overlay' : 'sidebar'}
      data-testid="sidebar"
      aria-label={t('sidebar.title')}
    >
      <header className="sidebar-header">
        <span className="sidebar-title">{t('sidebar.title')}</span>
        <IconButton
          icon={overlay ? 'close' : 'left_panel_close'}
          label={overlay ? t('sidebar.close') : t('sidebar.toggle')}
          onClick={() => setSidebarOpen(false)}
        />
      </header>
      <Sidebar />
      <footer className="sidebar-footer">
        <IconButton
          icon="settings"
          label={t('sidebar.settings')}
          onClick={() => openSettings()}
          data-testid="open-settings"
        />
        <IconButton
          icon="account_circle"
          label={t('sidebar.account')}
          onClick={() => setAccountOpen(true)}
          data-testid="open-account"
        />
        <AppearanceControls />
      </footer>
      {accountOpen && (
        <Dialog
          title={t('sidebar.account')}
          onClose={() => setAccountOpen(false)}
          testId="account-dialog"
          width={560}
        >
          <AccountContent />
        </Dialog>
      )}
    </aside>
  );
}
