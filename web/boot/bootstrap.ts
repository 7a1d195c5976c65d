import { createElement, StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { isDesktopRuntime, showAndFocusWindow } from '../api/desktop';
import { initializeLocale } from '../i18n';
import { useSettingsStore } from '../settings/settingsStore';
import { initializeTheme } from '../state/theme';

declare global {
  interface Window {
    __TAVLO_BOOTSTRAPPED__?: boolean;
    __TAVLO_SHOW_STARTUP_ERROR__?: (reason: unknown) => void;
  }
}

const SHOW_WINDOW_DELAY_MS = 100;
const LOADER_FADE_MS = 600;

/**
 * The boot page's inline script normally removes the loader. When a policy blocked that script
 * (its hash missing from script-src) the loader would cover the app for good, so remove it here.
 */
function removeLoaderWithoutBootScript(): void {
  if (typeof window.__TAVLO_SHOW_STARTUP_ERROR__ === 'function') return;
  const loader = document.getElementById('loading-screen');
  if (!loader) return;
  console.warn('[desktop] Boot script did not run; removing the loading screen from the app');
  loader.classList.add('fade-out');
  setTimeout(() => {
    loader.remove();
    document.body.classList.remove('booting');
  }, LOADER_FADE_MS);
}

/** Loads the application, mounts it under the error boundary and tells the boot page it is up. */
export async function bootstrap(): Promise<void> {
  const [{ App }, { ErrorBoundary }, { installClientDiagnosticsCapture }] = await Promise.all([
    import('./App'),
    import('./ErrorBoundary'),
    import('../api/diagnosticsCapture'),
    import('../state/uiStore'),
  ]);
  initializeTheme(() => useSettingsStore.getState().theme);
  initializeLocale();
  installClientDiagnosticsCapture();
  const container = document.getElementById('root');
  if (!container) throw new Error('Desktop root element not found');
  createRoot(container).render(
    createElement(StrictMode, null, createElement(ErrorBoundary, null, createElement(App))),
  );
  window.__TAVLO_BOOTSTRAPPED__ = true;
  removeLoaderWithoutBootScript();
  if (!isDesktopRuntime()) return;
  setTimeout(() => {
    showAndFocusWindow().catch((error) => console.warn('[desktop] Failed to show window:', error));
  }, SHOW_WINDOW_DELAY_MS);
}

export function reportBootstrapFailure(error: unknown): void {
  console.error('[desktop] Failed to bootstrap app', error);
  const container = document.getElementById('root');
  if (!container) return;
  if (typeof window.__TAVLO_SHOW_STARTUP_ERROR__ === 'function') {
    window.__TAVLO_SHOW_STARTUP_ERROR__(error);
  } else {
    container.textContent = error instanceof Error ? error.message : String(error);
  }
}
