// The provider form's values and the rules around them: starting values from
// a preset or a saved provider, when Save is allowed, and the request bodies.
import { effectiveCredential, isRealCredential } from './credentials';
import { lookupWindow, windowError, windowValue, windowsByModel } from './contextWindows';
import {
  MODEL_SLOTS,
  apiFormatOf,
  authStrategyOf,
  presetNeedsApiKey,
  type ApiFormat,
  type AuthStrategy,
  type ModelSlots,
  type ProviderPreset,
  type ProviderRecord,
} from './providerTypes';

export const CUSTOM_PRESET_ID = 'custom';
export const OFFICIAL_PRESET_ID = 'official';
export const AUTO_COMPACT_VAR = 'VESPER_CODE_AUTO_COMPACT_WINDOW';

export type FormMode = 'create' | 'edit';

export interface ProviderFormFields {
  presetId: string;
  name: string;
  notes: string;
  baseUrl: string;
  apiKey: string;
  apiFormat: ApiFormat;
  authStrategy: AuthStrategy;
  models: ModelSlots;
  /** Context-window field text per slot. */
  windows: ModelSlots;
  /** The fallback window for models the agent cannot identify. */
  fallbackWindow: string;
}

const EMPTY_SLOTS: ModelSlots = { main: '', lite: '', pro: '', max: '' };

/** Presets the form offers: all but the official one, ordinary ones as chips and featured ones in their own row. */
export function offeredPresets(presets: readonly ProviderPreset[]): {
  regular: ProviderPreset[];
  featured: ProviderPreset[];
} {
  const offered = presets.filter((preset) => preset.id !== OFFICIAL_PRESET_ID);
  return {
    regular: offered.filter((preset) => !preset.featured),
    featured: offered.filter((preset) => preset.featured),
  };
}

/** The first preset create mode starts on. */
export function firstOfferedPreset(presets: readonly ProviderPreset[]): ProviderPreset | null {
  const { regular, featured } = offeredPresets(presets);
  return regular[0] ?? featured[0] ?? null;
}

/** A stand-in preset for a saved provider whose preset the server no longer offers. */
export function synthesizePreset(provider: ProviderRecord): ProviderPreset {
  return {
    id: provider.presetId || CUSTOM_PRESET_ID,
    name: provider.name || 'Custom',
    baseUrl: provider.baseUrl,
    apiFormat: apiFormatOf(provider),
    authStrategy: authStrategyOf(provider),
    defaultModels: { ...provider.models },
    modelContextWindows: provider.modelContextWindows ?? null,
    defaultEnv:
      typeof provider.autoCompactWindow === 'number'
        ? { [AUTO_COMPACT_VAR]: String(provider.autoCompactWindow) }
        : {},
    needsApiKey: true,
  };
}

export function presetForProvider(
  provider: ProviderRecord,
  presets: readonly ProviderPreset[],
): ProviderPreset {
  return presets.find((preset) => preset.id === provider.presetId) ?? synthesizePreset(provider);
}

function slotWindows(models: ModelSlots, windows: Record<string, number> | null | undefined): ModelSlots {
  const filled = { ...EMPTY_SLOTS };
  for (const slot of MODEL_SLOTS) filled[slot] = lookupWindow(models[slot] || models.main, windows);
  return filled;
}

function slotsOf(source: Partial<ModelSlots> | undefined): ModelSlots {
  return { ...EMPTY_SLOTS, ...Object.fromEntries(MODEL_SLOTS.map((slot) => [slot, source?.[slot] ?? ''])) };
}

/**
 * The fields after choosing a preset: everything comes from the preset except
 * the key and the notes, which the user typed and keeps.
 */
export function fieldsFromPreset(
  preset: ProviderPreset,
  keep: { apiKey: string; notes: string },
): ProviderFormFields {
  const models = slotsOf(preset.defaultModels);
  return {
    presetId: preset.id,
    name: preset.name,
    notes: keep.notes,
    baseUrl: preset.baseUrl,
    apiKey: keep.apiKey,
    apiFormat: apiFormatOf(preset),
    authStrategy: authStrategyOf(preset),
    models,
    windows: slotWindows(models, preset.modelContextWindows),
    fallbackWindow: preset.defaultEnv?.[AUTO_COMPACT_VAR] ?? '',
  };
}

export function fieldsFromProvider(provider: ProviderRecord, preset: ProviderPreset): ProviderFormFields {
  const models = slotsOf(provider.models);
  return {
    presetId: preset.id,
    name: provider.name,
    notes: provider.notes ?? '',
    baseUrl: provider.baseUrl,
    apiKey: provider.apiKey ?? '',
    apiFormat: apiFormatOf(provider),
    authStrategy: authStrategyOf(provider),
    models,
    windows: slotWindows(models, provider.modelContextWindows ?? preset.modelContextWindows),
    fallbackWindow: typeof provider.autoCompactWindow === 'number' ? String(provider.autoCompactWindow) : '',
  };
}

/** Whether any context-window field holds an invalid entry (the section then stays open). */
export function hasWindowErrors(fields: ProviderFormFields): boolean {
  return [...MODEL_SLOTS.map((slot) => fields.windows[slot]), fields.fallbackWindow].some(
    (text) => windowError(text) !== null,
  );
}

/**
 * Why an edited provider's key field needs the user: "retype" when the base
 * URL moved while the field holds no typed key (the server sends a saved key
 * only to the address it was saved for, and drops it on such a move);
 * "missing" when no key is saved for a preset that needs one.
 */
export type KeyNotice = 'retype' | 'missing';

const sameBaseUrl = (a: string, b: string) => a.trim().replace(/\/+$/, '') === b.trim().replace(/\/+$/, '');

export function keyNotice(
  fields: ProviderFormFields,
  mode: FormMode,
  provider: ProviderRecord | null,
  preset: ProviderPreset | null,
): KeyNotice | null {
  if (mode !== 'edit' || !provider || isRealCredential(fields.apiKey)) return null;
  if ((provider.apiKey ?? '').trim() !== '')
    return sameBaseUrl(fields.baseUrl, provider.baseUrl) ? null : 'retype';
  return preset !== null && presetNeedsApiKey(preset) ? 'missing' : null;
}

export function canSave(
  fields: ProviderFormFields,
  mode: FormMode,
  preset: ProviderPreset | null,
  jsonValid: boolean,
  notice: KeyNotice | null = null,
): boolean {
  const needsKey = preset === null || presetNeedsApiKey(preset);
  const keyOk =
    (fields.apiKey.trim() !== '' || mode === 'edit' || !needsKey) && !(notice === 'retype' && needsKey);
  return (
    fields.name.trim() !== '' &&
    fields.baseUrl.trim() !== '' &&
    fields.models.main.trim() !== '' &&
    keyOk &&
    jsonValid &&
    !hasWindowErrors(fields)
  );
}

/** The four slots as sent: blanks take the main model. */
export function filledModels(models: ModelSlots): ModelSlots {
  const main = models.main.trim();
  const filled = { ...EMPTY_SLOTS };
  for (const slot of MODEL_SLOTS) filled[slot] = models[slot].trim() || main;
  return filled;
}

function commonBody(fields: ProviderFormFields) {
  return {
    name: fields.name.trim(),
    baseUrl: fields.baseUrl.trim(),
    authStrategy: fields.authStrategy,
    apiFormat: fields.apiFormat,
    models: filledModels(fields.models),
  };
}

const notesPart = (fields: ProviderFormFields) => (fields.notes.trim() ? { notes: fields.notes.trim() } : {});

export function createRequestBody(fields: ProviderFormFields): Record<string, unknown> {
  const fallback = windowValue(fields.fallbackWindow);
  const windows = windowsByModel(fields.models, fields.windows);
  return {
    presetId: fields.presetId,
    ...commonBody(fields),
    apiKey: fields.apiKey.trim(),
    ...(fallback !== null ? { autoCompactWindow: fallback } : {}),
    ...(Object.keys(windows).length > 0 ? { modelContextWindows: windows } : {}),
    ...notesPart(fields),
  };
}

/** An update without a typed key leaves out `apiKey`, so the server keeps the stored one. */
export function updateRequestBody(fields: ProviderFormFields): Record<string, unknown> {
  const windows = windowsByModel(fields.models, fields.windows);
  return {
    ...commonBody(fields),
    autoCompactWindow: windowValue(fields.fallbackWindow),
    modelContextWindows: Object.keys(windows).length > 0 ? windows : null,
    ...notesPart(fields),
    ...(fields.apiKey.trim() ? { apiKey: fields.apiKey.trim() } : {}),
  };
}

/** A test of the saved provider (the server uses its stored key) or of an unsaved configuration. */
export type ConnectionTestRequest =
  | { kind: 'saved'; providerId: string; body: Record<string, unknown> }
  | { kind: 'config'; body: Record<string, unknown> };

/**
 * The test the form's "Test Connection" sends, or null when it cannot run:
 * an edited provider without a typed key is tested with its stored key.
 */
export function connectionTestRequest(
  fields: ProviderFormFields,
  mode: FormMode,
  providerId: string | null,
  preset: ProviderPreset | null,
): ConnectionTestRequest | null {
  const baseUrl = fields.baseUrl.trim();
  const modelId = fields.models.main.trim();
  if (!baseUrl || !modelId) return null;
  // The mask a remote browser is shown stands for the saved key, not a typed one.
  const typedKey = isRealCredential(fields.apiKey) ? fields.apiKey.trim() : '';
  const shape = { baseUrl, modelId, apiFormat: fields.apiFormat, authStrategy: fields.authStrategy };
  if (mode === 'edit' && providerId && !typedKey) {
    return { kind: 'saved', providerId, body: shape };
  }
  if (!typedKey && preset && presetNeedsApiKey(preset)) return null;
  const apiKey = typedKey || preset?.defaultEnv?.HOLLIN_AUTH_TOKEN || 'local';
  return {
    kind: 'config',
    body: { baseUrl, apiKey, modelId, authStrategy: fields.authStrategy, apiFormat: fields.apiFormat },
  };
}

/** The credential the settings preview writes for these fields. */
export const previewCredential = (fields: ProviderFormFields, preset: ProviderPreset | null) =>
  effectiveCredential(fields.apiKey, preset);
