import { useSyncExternalStore } from 'react';
import { isDesktopRuntime } from '../api/desktop';

const MOBILE_QUERY = '(max-width: 767px)';

function query(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(MOBILE_QUERY) : null;
}

function subscribe(onChange: () => void): () => void {
  const list = query();
  list?.addEventListener('change', onChange);
  return () => list?.removeEventListener('change', onChange);
}

/** A narrow viewport outside the desktop app: the sidebar becomes an overlay. */
export function useIsMobile(): boolean {
  return useSyncExternalStore(subscribe, () => !isDesktopRuntime() && (query()?.matches ?? false));
}
