// Context-window fields: what a valid entry is, the map sent to the server and
// the one-line summary shown while the section is collapsed.
import { MODEL_SLOTS, type ModelSlots } from './providerTypes';

export const MIN_CONTEXT_WINDOW = 16000;
export const MAX_CONTEXT_WINDOW = 10000000;

export type WindowError = 'integer' | 'range';

export const WINDOW_ERROR_KEYS: Record<WindowError, string> = {
  integer: 'settings.providers.windowIntegerError',
  range: 'settings.providers.windowRangeError',
};

/** Blank is valid (auto); otherwise a whole number within the supported range. */
export function windowError(text: string): WindowError | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if (!/^\d+$/.test(trimmed)) return 'integer';
  const value = Number(trimmed);
  return value < MIN_CONTEXT_WINDOW || value > MAX_CONTEXT_WINDOW ? 'range' : null;
}

/** The window as a number when the field holds a valid, non-blank entry. */
export function windowValue(text: string): number | null {
  return text.trim() !== '' && windowError(text) === null ? Number(text.trim()) : null;
}

/** Model id → window for every mapped slot with a valid window; a later slot with the same id wins. */
export function windowsByModel(models: ModelSlots, windows: ModelSlots): Record<string, number> {
  const map: Record<string, number> = {};
  for (const slot of MODEL_SLOTS) {
    const id = models[slot].trim() || models.main.trim();
    const value = windowValue(windows[slot]);
    if (id && value !== null) map[id] = value;
  }
  return map;
}

/** The window to pre-fill for a model id from the known maps, as field text. */
export function lookupWindow(
  modelId: string,
  ...sources: (Record<string, number> | null | undefined)[]
): string {
  for (const source of sources) {
    const value = source?.[modelId.trim()];
    if (typeof value === 'number' && Number.isInteger(value)) return String(value);
  }
  return '';
}

const formatTokens = (value: number) => value.toLocaleString('en-US');

export function windowSummary(
  models: ModelSlots,
  windows: ModelSlots,
  fallback: string,
  t: (key: string, params?: Record<string, string>) => string,
): string {
  const parts = Object.entries(windowsByModel(models, windows)).map(
    ([id, value]) => `${id}: ${formatTokens(value)}`,
  );
  const fallbackValue = windowValue(fallback);
  if (parts.length === 0 && fallbackValue === null) return t('settings.providers.contextSummaryAuto');
  parts.push(
    fallbackValue === null
      ? t('settings.providers.unknownModelsAuto')
      : t('settings.providers.unknownModelsTokens', { tokens: formatTokens(fallbackValue) }),
  );
  return parts.join(' · ');
}

/** Context windows from the environment's JSON string; only whole numbers are taken. */
export function parseWindowsVariable(value: unknown): Record<string, number> {
  if (typeof value !== 'string') return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const map: Record<string, number> = {};
  for (const [id, window] of Object.entries(parsed)) {
    const number = typeof window === 'string' && /^\d+$/.test(window.trim()) ? Number(window) : window;
    if (typeof number === 'number' && Number.isInteger(number)) map[id] = number;
  }
  return map;
}
