// The agent settings file as the provider form shows and edits it: the
// preview built from the fields, field edits written into the text in place,
// masking of credentials for display, and values read back from hand edits.
import { parseWindowsVariable, windowValue, windowsByModel } from './contextWindows';
import {
  API_KEY_VAR,
  AUTH_TOKEN_VAR,
  CREDENTIAL_VARS,
  MASKED_VALUE,
  PROXY_BASE_URL,
  credentialEnv,
  credentialFromEnv,
  effectiveCredential,
  inferAuthStrategy,
  isRealCredential,
} from './credentials';
import {
  AUTO_COMPACT_VAR,
  CUSTOM_PRESET_ID,
  filledModels,
  type FormMode,
  type ProviderFormFields,
} from './providerForm';
import { MODEL_SLOTS, isProxyFormat, type ModelSlot, type ProviderPreset } from './providerTypes';

export type SettingsObject = Record<string, unknown> & { env?: Record<string, unknown> };

export const BASE_URL_VAR = 'HOLLIN_BASE_URL';
export const WINDOWS_VAR = 'VESPER_CODE_MODEL_CONTEXT_WINDOWS';

export const MODEL_VARS: Record<ModelSlot, string> = {
  main: 'HOLLIN_MODEL',
  lite: 'HOLLIN_DEFAULT_LITE_MODEL',
  pro: 'HOLLIN_DEFAULT_PRO_MODEL',
  max: 'HOLLIN_DEFAULT_MAX_MODEL',
};

const tierVars = (tier: string) => [
  `HOLLIN_DEFAULT_${tier}_MODEL`,
  `HOLLIN_DEFAULT_${tier}_MODEL_DESCRIPTION`,
  `HOLLIN_DEFAULT_${tier}_MODEL_NAME`,
  `HOLLIN_DEFAULT_${tier}_MODEL_SUPPORTED_CAPABILITIES`,
];

/** Variables the form owns: they are dropped from the existing block before the form writes its own. */
export const MANAGED_VARS: readonly string[] = [
  BASE_URL_VAR,
  API_KEY_VAR,
  AUTH_TOKEN_VAR,
  'HOLLIN_MODEL',
  ...tierVars('LITE'),
  ...tierVars('PRO'),
  ...tierVars('MAX'),
  'HOLLIN_SMALL_FAST_MODEL',
  'TAVLO_OPENAI_OAUTH_PROVIDER',
  AUTO_COMPACT_VAR,
  WINDOWS_VAR,
  'VESPER_CODE_SUBAGENT_MODEL',
  'OPENAI_CODEX_OAUTH_FILE',
];

const isObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

export const envOf = (settings: SettingsObject): Record<string, unknown> =>
  isObject(settings.env) ? settings.env : {};

export const prettyJson = (value: unknown) => JSON.stringify(value, null, 2);

/** Parses settings text into an object; anything else is a syntax error with its message. */
export function parseSettingsText(text: string): { settings: SettingsObject } | { error: string } {
  try {
    const parsed: unknown = JSON.parse(text);
    if (!isObject(parsed)) return { error: 'the settings must be a JSON object' };
    return { settings: parsed };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

/** The existing environment without the form's variables and any variable a preset may write. */
export function foreignEnv(
  env: Record<string, unknown>,
  presets: readonly ProviderPreset[],
): Record<string, unknown> {
  const owned = new Set(MANAGED_VARS.map((name) => name.toUpperCase()));
  for (const preset of presets)
    for (const name of Object.keys(preset.defaultEnv ?? {})) owned.add(name.toUpperCase());
  return Object.fromEntries(Object.entries(env).filter(([name]) => !owned.has(name.toUpperCase())));
}

function connectionEnv(fields: ProviderFormFields, preset: ProviderPreset | null): Record<string, string> {
  return {
    [BASE_URL_VAR]: isProxyFormat(fields.apiFormat) ? PROXY_BASE_URL : fields.baseUrl.trim(),
    ...credentialEnv(fields.apiFormat, fields.authStrategy, effectiveCredential(fields.apiKey, preset)),
  };
}

function modelEnv(fields: ProviderFormFields): Record<string, string> {
  const filled = filledModels(fields.models);
  return Object.fromEntries(MODEL_SLOTS.map((slot) => [MODEL_VARS[slot], filled[slot]]));
}

function windowsEnv(fields: ProviderFormFields): Record<string, string> {
  const windows = windowsByModel(fields.models, fields.windows);
  return Object.keys(windows).length > 0 ? { [WINDOWS_VAR]: JSON.stringify(windows) } : {};
}

function fallbackEnv(fields: ProviderFormFields): Record<string, string> {
  const fallback = windowValue(fields.fallbackWindow);
  return fallback !== null ? { [AUTO_COMPACT_VAR]: String(fallback) } : {};
}

/** The whole settings object the form proposes, from the file as read and the fields. */
export function buildSettingsPreview(
  stored: SettingsObject,
  fields: ProviderFormFields,
  preset: ProviderPreset | null,
  presets: readonly ProviderPreset[],
): SettingsObject {
  const presetEnv = Object.fromEntries(
    Object.entries(preset?.defaultEnv ?? {}).filter(
      ([name]) => !(CREDENTIAL_VARS as readonly string[]).includes(name),
    ),
  );
  return {
    ...stored,
    skipWebFetchPreflight: stored.skipWebFetchPreflight ?? true,
    env: {
      ...foreignEnv(envOf(stored), presets),
      ...presetEnv,
      ...fallbackEnv(fields),
      ...windowsEnv(fields),
      ...connectionEnv(fields, preset),
      ...modelEnv(fields),
    },
  };
}

/** Which variables a field edit rewrites. */
export type FieldGroup = 'connection' | 'models' | 'fallback';

/** Rewrites only the variables of one group, keeping everything else of the (possibly hand-edited) settings. */
export function rewriteSettings(
  settings: SettingsObject,
  group: FieldGroup,
  fields: ProviderFormFields,
  preset: ProviderPreset | null,
): SettingsObject {
  const env = { ...envOf(settings) };
  const replace = (names: readonly string[], values: Record<string, string>) => {
    for (const name of names) delete env[name];
    Object.assign(env, values);
  };
  if (group === 'connection') replace([BASE_URL_VAR, ...CREDENTIAL_VARS], connectionEnv(fields, preset));
  if (group === 'models')
    replace([...Object.values(MODEL_VARS), WINDOWS_VAR], { ...modelEnv(fields), ...windowsEnv(fields) });
  if (group === 'fallback') replace([AUTO_COMPACT_VAR], fallbackEnv(fields));
  return { ...settings, env };
}

function mapCredentials(
  settings: SettingsObject,
  map: (name: string, value: unknown) => unknown,
): SettingsObject {
  if (!isObject(settings.env)) return settings;
  const env = { ...settings.env };
  for (const name of CREDENTIAL_VARS) if (name in env) env[name] = map(name, env[name]);
  return { ...settings, env };
}

/** The settings as displayed while the key is hidden: real credentials become the mask. */
export function maskSettings(settings: SettingsObject): SettingsObject {
  return mapCredentials(settings, (_name, value) => (isRealCredential(value) ? MASKED_VALUE : value));
}

/**
 * Settings edited on the masked display, with each masked value put back:
 * the real value of the previous text, else the key field.
 */
export function unmaskSettings(
  edited: SettingsObject,
  previous: SettingsObject | null,
  keyField: string,
): SettingsObject {
  const before = previous ? envOf(previous) : {};
  return mapCredentials(edited, (name, value) => {
    if (value !== MASKED_VALUE) return value;
    return isRealCredential(before[name]) ? before[name] : keyField;
  });
}

/** Field values found in hand-edited settings; absent members leave their fields alone. */
export interface SettingsReadBack {
  presetId?: string;
  baseUrl?: string;
  apiKey?: string;
  authStrategy?: ProviderFormFields['authStrategy'];
  fallbackWindow: string;
  models: Partial<Record<ModelSlot, string>>;
  windows: Record<string, number>;
}

/**
 * Reads the fields back out of edited settings. The proxy address that the
 * form itself writes for translated formats is not a base URL of the
 * provider, and the stand-ins for a credential are not credentials.
 */
export function readFieldsFromSettings(
  settings: SettingsObject,
  current: ProviderFormFields,
  mode: FormMode,
  presets: readonly ProviderPreset[],
): SettingsReadBack {
  const env = envOf(settings);
  const result: SettingsReadBack = {
    fallbackWindow: '',
    models: {},
    windows: parseWindowsVariable(env[WINDOWS_VAR]),
  };

  const baseUrl = env[BASE_URL_VAR];
  const isProxyAddress = isProxyFormat(current.apiFormat) && baseUrl === PROXY_BASE_URL;
  if (typeof baseUrl === 'string' && !isProxyAddress) {
    result.baseUrl = baseUrl;
    if (mode === 'create' && baseUrl.trim() !== current.baseUrl.trim()) {
      const matching = presets.filter(
        (preset) =>
          preset.id !== CUSTOM_PRESET_ID && preset.id !== 'official' && preset.baseUrl === baseUrl.trim(),
      );
      result.presetId =
        (matching.find((preset) => preset.id === current.presetId) ?? matching[0])?.id ?? CUSTOM_PRESET_ID;
    }
  }

  const strategy = inferAuthStrategy(env);
  if (strategy) result.authStrategy = strategy;
  const credential = credentialFromEnv(env);
  if (credential !== null && strategy !== 'dual_dummy') result.apiKey = credential;

  const fallback = env[AUTO_COMPACT_VAR];
  if (typeof fallback === 'string' || typeof fallback === 'number') result.fallbackWindow = String(fallback);

  for (const slot of MODEL_SLOTS) {
    const value = env[MODEL_VARS[slot]];
    if (typeof value !== 'string') continue;
    // A blank slot shows "Same as main"; the main model written into it is not a choice of its own.
    const main =
      typeof env[MODEL_VARS.main] === 'string' ? (env[MODEL_VARS.main] as string) : current.models.main;
    if (slot !== 'main' && current.models[slot].trim() === '' && value === main) continue;
    result.models[slot] = value;
  }
  return result;
}
