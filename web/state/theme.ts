import { readStorage, STORAGE_KEYS, writeStorage } from './storage';

export const THEMES = ['system', 'white', 'light', 'dark'] as const;
export type Theme = (typeof THEMES)[number];
export type ResolvedTheme = Exclude<Theme, 'system'>;

export function isTheme(value: unknown): value is Theme {
  return typeof value === 'string' && (THEMES as readonly string[]).includes(value);
}

export function readStoredTheme(): Theme {
  const stored = readStorage(STORAGE_KEYS.theme);
  return isTheme(stored) ? stored : 'system';
}

export function storeTheme(theme: Theme): void {
  writeStorage(STORAGE_KEYS.theme, theme);
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

export function resolveTheme(theme: Theme): ResolvedTheme {
  if (theme !== 'system') return theme;
  return darkQuery()?.matches ? 'dark' : 'light';
}

export function applyTheme(theme: Theme): void {
  const resolved = resolveTheme(theme);
  const root = document.documentElement;
  root.setAttribute('data-theme', resolved);
  root.style.colorScheme = resolved === 'dark' ? 'dark' : 'light';
}

export function nextTheme(current: string): Theme {
  const index = THEMES.indexOf(current as Theme);
  return index < 0 ? 'white' : THEMES[(index + 1) % THEMES.length];
}

let systemListenerInstalled = false;

/**
 * Paints the current theme and, while the current choice is "system", follows
 * the system's light or dark preference. `currentTheme` reads the choice from
 * the settings store.
 */
export function initializeTheme(currentTheme: () => Theme): void {
  applyTheme(currentTheme());
  if (systemListenerInstalled) return;
  const query = darkQuery();
  if (!query) return;
  systemListenerInstalled = true;
  query.addEventListener('change', () => {
    if (currentTheme() === 'system') applyTheme('system');
  });
}
