import { invoke, isDesktopRuntime } from '../api/desktop';
import { readStorage, STORAGE_KEYS, writeStorage } from './storage';

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 2;
const ZOOM_STEP = 0.1;

export type ZoomDirection = 'in' | 'out' | 'reset';
export type ZoomMode = 'native' | 'css';

/** Clamps to 0.5–2 and rounds to two decimals; anything unparsable is 1. */
export function normalizeZoom(value: unknown): number {
  const parsed =
    typeof value === 'number' ? value : typeof value === 'string' ? Number.parseFloat(value) : NaN;
  if (!Number.isFinite(parsed)) return 1;
  const clamped = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, parsed));
  return Math.round(clamped * 100) / 100;
}

/** A stored value counts only when it is a number inside the range (an empty text is invalid). */
export function isValidStoredZoom(raw: string | null): boolean {
  if (raw === null || raw.trim() === '') return false;
  const value = Number(raw);
  return Number.isFinite(value) && value >= MIN_ZOOM && value <= MAX_ZOOM;
}

export function readStoredZoom(): number {
  const current = readStorage(STORAGE_KEYS.appZoom);
  if (current !== null) return normalizeZoom(current);
  const legacy = readStorage(STORAGE_KEYS.legacyZoom);
  return legacy !== null ? normalizeZoom(legacy) : 1;
}

export function stepZoom(current: number, direction: ZoomDirection): number {
  if (direction === 'reset') return 1;
  return normalizeZoom(normalizeZoom(current) + (direction === 'in' ? ZOOM_STEP : -ZOOM_STEP));
}

const isMac = () => /mac/i.test(navigator.platform || navigator.userAgent);

type ZoomKeyEvent = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey'>;

export function zoomDirectionForKey(event: ZoomKeyEvent, mac: boolean = isMac()): ZoomDirection | null {
  const modifier = mac ? event.metaKey : event.ctrlKey;
  if (!modifier || event.altKey) return null;
  if (['+', '='].includes(event.key) || ['Equal', 'NumpadAdd'].includes(event.code)) return 'in';
  if (event.key === '-' || ['Minus', 'NumpadSubtract'].includes(event.code)) return 'out';
  if (event.key === '0' || ['Digit0', 'Numpad0'].includes(event.code)) return 'reset';
  return null;
}

function markZoom(factor: number, mode: ZoomMode): void {
  const root = document.documentElement;
  root.style.setProperty('--app-zoom', String(factor));
  root.setAttribute('data-app-zoom-mode', mode);
  root.setAttribute('data-app-zoom-percent', String(Math.round(factor * 100)));
}

/** Native webview zoom inside the shell, else CSS zoom on the body. Returns the mode used. */
export async function applyZoom(factor: number, persist = true): Promise<ZoomMode> {
  const normalized = normalizeZoom(factor);
  let mode: ZoomMode = 'css';
  if (isDesktopRuntime()) {
    try {
      await invoke('set_app_zoom', { zoomFactor: normalized });
      mode = 'native';
    } catch (error) {
      console.warn('[zoom] native zoom failed, using CSS zoom:', error);
    }
  }
  document.body.style.setProperty('zoom', mode === 'css' ? String(normalized) : '');
  markZoom(normalized, mode);
  if (persist) writeStorage(STORAGE_KEYS.appZoom, String(normalized));
  return mode;
}
