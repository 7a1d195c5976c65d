import { useT } from '../i18n';
import { useUiStore } from '../state/uiStore';
import { Icon } from '../ui/Icon';
import { AppearanceControls } from './AppearanceControls';
import { EmptyRegion } from './EmptyRegion';

export function SidebarRegion({ overlay }: { overlay: boolean }) {
  const t = useT();
  const openSettings = useUiStore((ui) => ui.openSettings);
  const setSidebarOpen = useUiStore((ui) => ui.setSidebarOpen);
  return (
    <aside
      className={overlay ? 'sidebar sidebar-overlay' : 'sidebar'}
      data-testid="sidebar"
      aria-label={t('sidebar.title')}
    >
      <header className="sidebar-header">
        <span className="sidebar-title">{t('sidebar.title')}</span>
        <button
          type="button"
          className="icon-button"
          aria-label={overlay ? t('sidebar.close') : t('sidebar.toggle')}
          onClick={() => setSidebarOpen(false)}
        >
          <Icon name={overlay ? 'close' : 'left_panel_close'} />
        </button>
      </header>
      <EmptyRegion region="session-list">
        <p>{t('sidebar.emptyRegion')}</p>
      </EmptyRegion>
      <footer className="sidebar-footer">
        <button
          type="button"
          className="icon-button"
          aria-label={t('sidebar.settings')}
          title={t('sidebar.settings')}
          onClick={() => openSettings()}
          data-testid="open-settings"
        >
          <Icon name="settings" />
        </button>
        <AppearanceControls />
      </footer>
    </aside>
  );
}
