import { parseSavedTabs } from './persistedTabs';
import { isTheme } from './theme';
import { isValidStoredZoom, normalizeZoom } from './zoom';
import { parseDrafts } from '../conversation/composerDrafts';
import { readStorage, removeStorage, STORAGE_KEYS, writeStorage } from './storage';

export const SCHEMA_VERSION = '1';

function migrateOpenTabs(): void {
  const raw = readStorage(STORAGE_KEYS.openTabs);
  if (raw === null) return;
  let saved;
  try {
    saved = parseSavedTabs(JSON.parse(raw));
  } catch {
    removeStorage(STORAGE_KEYS.openTabs);
    return;
  }
  if (saved.openTabs.length === 0) removeStorage(STORAGE_KEYS.openTabs);
  else writeStorage(STORAGE_KEYS.openTabs, JSON.stringify(saved));
}

function isRuntimeEntry(value: unknown): boolean {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const { modelId, providerId } = value as Record<string, unknown>;
  return typeof modelId === 'string' && (providerId === null || typeof providerId === 'string');
}

function migrateSessionRuntime(): void {
  const raw = readStorage(STORAGE_KEYS.sessionRuntime);
  if (raw === null) return;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    removeStorage(STORAGE_KEYS.sessionRuntime);
    return;
  }
  const kept =
    parsed && typeof parsed === 'object' && !Array.isArray(parsed)
      ? Object.fromEntries(Object.entries(parsed).filter(([, value]) => isRuntimeEntry(value)))
      : {};
  if (Object.keys(kept).length === 0) removeStorage(STORAGE_KEYS.sessionRuntime);
  else writeStorage(STORAGE_KEYS.sessionRuntime, JSON.stringify(kept));
}

function migrateTheme(): void {
  const raw = readStorage(STORAGE_KEYS.theme);
  if (raw !== null && !isTheme(raw)) removeStorage(STORAGE_KEYS.theme);
}

function migrateLocale(): void {
  const raw = readStorage(STORAGE_KEYS.locale);
  if (raw !== null && raw !== 'zh' && raw !== 'en') removeStorage(STORAGE_KEYS.locale);
}

function migrateZoom(): void {
  const current = readStorage(STORAGE_KEYS.appZoom);
  let hasCurrent = current !== null;
  if (hasCurrent && !isValidStoredZoom(current)) {
    removeStorage(STORAGE_KEYS.appZoom);
    hasCurrent = false;
  }
  const legacy = readStorage(STORAGE_KEYS.legacyZoom);
  if (!hasCurrent && legacy !== null && legacy.trim() !== '' && Number.isFinite(Number(legacy))) {
    writeStorage(STORAGE_KEYS.appZoom, String(normalizeZoom(legacy)));
  }
  removeStorage(STORAGE_KEYS.legacyZoom);
}

function migrateComposerDrafts(): void {
  const raw = readStorage(STORAGE_KEYS.composerDrafts);
  if (raw === null) return;
  let kept = {};
  try {
    kept = parseDrafts(JSON.parse(raw));
  } catch {
    // Unreadable: dropped below.
  }
  if (Object.keys(kept).length === 0) removeStorage(STORAGE_KEYS.composerDrafts);
  else writeStorage(STORAGE_KEYS.composerDrafts, JSON.stringify(kept));
}

const STEPS: [string, () => void][] = [
  [STORAGE_KEYS.openTabs, migrateOpenTabs],
  [STORAGE_KEYS.sessionRuntime, migrateSessionRuntime],
  [STORAGE_KEYS.theme, migrateTheme],
  [STORAGE_KEYS.locale, migrateLocale],
  [STORAGE_KEYS.appZoom, migrateZoom],
  [STORAGE_KEYS.composerDrafts, migrateComposerDrafts],
];

/** Checks and repairs the stored keys once per start; each step is independent. Returns failed keys. */
export function migrateStorage(): string[] {
  const failed: string[] = [];
  for (const [key, step] of STEPS) {
    try {
      step();
    } catch {
      failed.push(key);
    }
  }
  writeStorage(STORAGE_KEYS.schemaVersion, SCHEMA_VERSION);
  return failed;
}
