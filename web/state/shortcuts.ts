import { useSettingsStore } from '../settings/settingsStore';
import { clearActiveSession, stopActiveConversation } from './conversationLinks';
import { useUiStore } from './uiStore';
import { stepZoom, zoomDirectionForKey } from './zoom';

/** The sidebar's search field carries this attribute so the shortcut can find it. */
export const SIDEBAR_SEARCH_ATTRIBUTE = 'data-sidebar-search';

const isMac = () => /mac/i.test(navigator.platform || navigator.userAgent);

export function handleGlobalKeyDown(event: KeyboardEvent): void {
  const zoom = zoomDirectionForKey(event);
  if (zoom) {
    event.preventDefault();
    const settings = useSettingsStore.getState();
    void settings.setUiZoom(stepZoom(settings.uiZoom, zoom));
    return;
  }
  const ui = useUiStore.getState();
  if (event.key === 'Escape') {
    if (ui.activeModal !== null) ui.closeModal();
    return;
  }
  const modifier = isMac() ? event.metaKey : event.ctrlKey;
  if (!modifier || event.altKey) return;
  const key = event.key.toLowerCase();
  if (key === 'n') {
    event.preventDefault();
    clearActiveSession();
  } else if (key === 'k') {
    event.preventDefault();
    ui.setSidebarOpen(true);
    requestAnimationFrame(() => {
      const field = document.querySelector<HTMLInputElement>(`[${SIDEBAR_SEARCH_ATTRIBUTE}]`);
      field?.focus();
      field?.select();
    });
  } else if (key === '.') {
    event.preventDefault();
    stopActiveConversation();
  }
}

export function installGlobalShortcuts(): () => void {
  document.addEventListener('keydown', handleGlobalKeyDown);
  return () => document.removeEventListener('keydown', handleGlobalKeyDown);
}
