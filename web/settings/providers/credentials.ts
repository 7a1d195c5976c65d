// How a provider's credential reaches the agent: the environment variables of
// each auth strategy, the values that only stand in for a credential, and the
// strategy read back from a hand-edited environment.
import { isProxyFormat, type ApiFormat, type AuthStrategy, type ProviderPreset } from './providerTypes';

export const API_KEY_VAR = 'HOLLIN_API_KEY';
export const AUTH_TOKEN_VAR = 'HOLLIN_AUTH_TOKEN';
export const CREDENTIAL_VARS = [API_KEY_VAR, AUTH_TOKEN_VAR] as const;

/** Shown in place of a real credential while the key is hidden. */
export const MASKED_VALUE = '••••••••';
/** Written when a preset needs a key that has not been entered yet. */
export const KEY_PLACEHOLDER = '(your API key)';
/** The proxy formats reach the agent through the local proxy, which holds the real key. */
export const PROXY_MANAGED = 'proxy-managed';
export const PROXY_BASE_URL = 'http://127.0.0.1:3456/proxy';

export const AUTH_STRATEGIES: readonly { value: AuthStrategy; labelKey: string; descriptionKey: string }[] = [
  {
    value: 'auth_token',
    labelKey: 'settings.providers.authStrategyAuthToken',
    descriptionKey: 'settings.providers.authStrategyAuthTokenDesc',
  },
  {
    value: 'auth_token_empty_api_key',
    labelKey: 'settings.providers.authStrategyAuthTokenEmptyApiKey',
    descriptionKey: 'settings.providers.authStrategyAuthTokenEmptyApiKeyDesc',
  },
  {
    value: 'api_key',
    labelKey: 'settings.providers.authStrategyApiKey',
    descriptionKey: 'settings.providers.authStrategyApiKeyDesc',
  },
  {
    value: 'dual_same_token',
    labelKey: 'settings.providers.authStrategyDualSameToken',
    descriptionKey: 'settings.providers.authStrategyDualSameTokenDesc',
  },
  {
    value: 'dual_dummy',
    labelKey: 'settings.providers.authStrategyDualDummy',
    descriptionKey: 'settings.providers.authStrategyDualDummyDesc',
  },
];

/** A value that is an actual secret, as opposed to blank, masked or a stand-in. */
export function isRealCredential(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.trim() !== '' &&
    value !== MASKED_VALUE &&
    value !== KEY_PLACEHOLDER &&
    value !== PROXY_MANAGED
  );
}

/**
 * The credential written into the environment: the key field, else the
 * preset's own default token or key, else a visible placeholder when the
 * preset says it needs a key.
 */
export function effectiveCredential(keyField: string, preset: ProviderPreset | null): string {
  const typed = keyField.trim();
  if (typed) return typed;
  const defaults = preset?.defaultEnv ?? {};
  if (defaults[AUTH_TOKEN_VAR]) return defaults[AUTH_TOKEN_VAR];
  if (defaults[API_KEY_VAR]) return defaults[API_KEY_VAR];
  return preset?.needsApiKey === true ? KEY_PLACEHOLDER : '';
}

/** The credential variables for one strategy and credential C; an empty C writes nothing for C. */
export function credentialEnv(
  format: ApiFormat,
  strategy: AuthStrategy,
  credential: string,
): Record<string, string> {
  if (isProxyFormat(format)) return { [API_KEY_VAR]: PROXY_MANAGED };
  const withC = (names: string[]) =>
    credential ? Object.fromEntries(names.map((name) => [name, credential])) : {};
  switch (strategy) {
    case 'auth_token':
      return withC([AUTH_TOKEN_VAR]);
    case 'auth_token_empty_api_key':
      return { [API_KEY_VAR]: '', ...withC([AUTH_TOKEN_VAR]) };
    case 'api_key':
      return withC([API_KEY_VAR]);
    case 'dual_same_token':
      return withC([API_KEY_VAR, AUTH_TOKEN_VAR]);
    case 'dual_dummy':
      return { [API_KEY_VAR]: 'dummy', [AUTH_TOKEN_VAR]: 'dummy' };
  }
}

/**
 * The strategy a hand-edited environment describes, or null when it describes
 * none (then the form keeps its strategy). Stand-in values count as absent.
 */
export function inferAuthStrategy(env: Record<string, unknown>): AuthStrategy | null {
  const read = (name: string) => {
    const value = env[name];
    return typeof value === 'string' && value !== PROXY_MANAGED ? value : undefined;
  };
  const key = read(API_KEY_VAR);
  const token = read(AUTH_TOKEN_VAR);
  if (key === 'dummy' && token === 'dummy') return 'dual_dummy';
  if (key === '' && token) return 'auth_token_empty_api_key';
  if (key && token && key === token) return 'dual_same_token';
  if (token && key === undefined) return 'auth_token';
  if (key && token === undefined) return 'api_key';
  return null;
}

/** The credential found in an edited environment: the token, else the key, never a stand-in. */
export function credentialFromEnv(env: Record<string, unknown>): string | null {
  for (const name of [AUTH_TOKEN_VAR, API_KEY_VAR]) {
    if (isRealCredential(env[name])) return env[name] as string;
  }
  return null;
}
