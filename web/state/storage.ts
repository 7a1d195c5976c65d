// Guarded local storage: when storage is unavailable or throws, reads give null and writes do nothing.

export const STORAGE_KEYS = {
  schemaVersion: 'tavlo.persistence.schemaVersion',
  openTabs: 'tavlo-open-tabs',
  sessionRuntime: 'tavlo-session-runtime',
  theme: 'tavlo-theme',
  locale: 'tavlo-locale',
  appZoom: 'tavlo-app-zoom',
  legacyZoom: 'tavlo-ui-zoom',
  h5ServerUrl: 'tavlo-h5-server-url',
  h5Token: 'tavlo-h5-token',
  composerDrafts: 'tavlo-composer-drafts',
} as const;

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function storageAvailable(): boolean {
  return storage() !== null;
}

export function readStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): boolean {
  try {
    const target = storage();
    if (!target) return false;
    target.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): boolean {
  try {
    const target = storage();
    if (!target) return false;
    target.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

export function readJson(key: string): unknown {
  const raw = readStorage(key);
  if (raw === null) return null;
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}
