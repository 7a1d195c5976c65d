import { describe, expect, it } from 'vitest';
import { credentialEnv, effectiveCredential, inferAuthStrategy } from './credentials';
import type { ProviderFormFields } from './providerForm';
import type { ApiFormat, AuthStrategy } from './providerTypes';
import {
  buildSettingsPreview,
  maskSettings,
  readFieldsFromSettings,
  rewriteSettings,
  unmaskSettings,
  type SettingsObject,
} from './settingsJson';
import {
  PRESETS,
  chatPreset,
  customPreset,
  fields,
  localPreset,
  routerPreset,
} from './testFixtures.test-support';

describe('credential variables per strategy', () => {
  it.each<[ApiFormat, AuthStrategy, string, Record<string, string>]>([
    ['hollin', 'auth_token', 'sk-1', { HOLLIN_AUTH_TOKEN: 'sk-1' }],
    ['hollin', 'auth_token_empty_api_key', 'sk-1', { HOLLIN_API_KEY: '', HOLLIN_AUTH_TOKEN: 'sk-1' }],
    ['hollin', 'auth_token_empty_api_key', '', { HOLLIN_API_KEY: '' }],
    ['hollin', 'api_key', 'sk-1', { HOLLIN_API_KEY: 'sk-1' }],
    ['hollin', 'dual_same_token', 'sk-1', { HOLLIN_API_KEY: 'sk-1', HOLLIN_AUTH_TOKEN: 'sk-1' }],
    ['hollin', 'dual_dummy', 'sk-1', { HOLLIN_API_KEY: 'dummy', HOLLIN_AUTH_TOKEN: 'dummy' }],
    ['hollin', 'auth_token', '', {}],
    ['hollin', 'dual_same_token', '', {}],
    ['openai_chat', 'auth_token', 'sk-1', { HOLLIN_API_KEY: 'proxy-managed' }],
    ['openai_responses', 'dual_dummy', '', { HOLLIN_API_KEY: 'proxy-managed' }],
  ])('%s / %s with "%s"', (format, strategy, credential, env) => {
    expect(credentialEnv(format, strategy, credential)).toEqual(env);
  });

  it.each([
    ['typed key wins', ' sk-typed ', routerPreset, 'sk-typed'],
    ["preset's token", '', routerPreset, 'preset-token'],
    ["preset's key", '', { ...customPreset, defaultEnv: { HOLLIN_API_KEY: 'k' } }, 'k'],
    [
      'placeholder when the preset says it needs a key',
      '',
      { ...customPreset, needsApiKey: true },
      '(your API key)',
    ],
    ['nothing when needsApiKey is only implied', '', customPreset, ''],
    ['nothing for a local server', '', localPreset, ''],
  ])('credential: %s', (_name, typed, preset, expected) => {
    expect(effectiveCredential(typed, preset)).toBe(expected);
  });
});

describe('strategy read back from the environment', () => {
  it.each<[Record<string, unknown>, AuthStrategy | null]>([
    [{ HOLLIN_API_KEY: 'dummy', HOLLIN_AUTH_TOKEN: 'dummy' }, 'dual_dummy'],
    [{ HOLLIN_API_KEY: '', HOLLIN_AUTH_TOKEN: 't' }, 'auth_token_empty_api_key'],
    [{ HOLLIN_API_KEY: 't', HOLLIN_AUTH_TOKEN: 't' }, 'dual_same_token'],
    [{ HOLLIN_AUTH_TOKEN: 't' }, 'auth_token'],
    [{ HOLLIN_API_KEY: 'k' }, 'api_key'],
    [{ HOLLIN_API_KEY: 'k', HOLLIN_AUTH_TOKEN: 't' }, null],
    [{ HOLLIN_API_KEY: 'proxy-managed' }, null],
    [{}, null],
  ])('%j → %s', (env, strategy) => {
    expect(inferAuthStrategy(env)).toBe(strategy);
  });
});

describe('settings preview', () => {
  const stored: SettingsObject = {
    theme: 'dark',
    env: { PATH_EXTRA: '/opt', hollin_model: 'stale', ROUTER_REGION: 'us', VESPER_CODE_SUBAGENT_MODEL: 'x' },
  };

  it('keeps foreign settings and variables, drops managed and preset variables, writes the form', () => {
    const preview = buildSettingsPreview(
      stored,
      fields(routerPreset, { apiKey: 'sk-live', fallbackWindow: '64000' }),
      routerPreset,
      PRESETS,
    );
    expect(preview).toEqual({
      theme: 'dark',
      skipWebFetchPreflight: true,
      env: {
        PATH_EXTRA: '/opt',
        ROUTER_REGION: 'eu',
        VESPER_CODE_AUTO_COMPACT_WINDOW: '64000',
        VESPER_CODE_MODEL_CONTEXT_WINDOWS: '{"r-main":200000}',
        HOLLIN_BASE_URL: 'https://router.example/hollin',
        HOLLIN_API_KEY: '',
        HOLLIN_AUTH_TOKEN: 'sk-live',
        HOLLIN_MODEL: 'r-main',
        HOLLIN_DEFAULT_LITE_MODEL: 'r-lite',
        HOLLIN_DEFAULT_PRO_MODEL: 'r-main',
        HOLLIN_DEFAULT_MAX_MODEL: 'r-main',
      },
    });
  });

  it('routes proxy formats through the local proxy whatever the strategy', () => {
    const env = buildSettingsPreview(
      {},
      fields(chatPreset, { apiKey: 'sk-1', authStrategy: 'dual_same_token' }),
      chatPreset,
      PRESETS,
    ).env;
    expect(env).toMatchObject({
      HOLLIN_BASE_URL: 'http://127.0.0.1:3456/proxy',
      HOLLIN_API_KEY: 'proxy-managed',
    });
    expect(env).not.toHaveProperty('HOLLIN_AUTH_TOKEN');
  });

  it('keeps a stored skipWebFetchPreflight of false', () => {
    expect(
      buildSettingsPreview({ skipWebFetchPreflight: false }, fields(localPreset), localPreset, PRESETS)
        .skipWebFetchPreflight,
    ).toBe(false);
  });

  it('rewrites only the edited group and keeps hand edits elsewhere', () => {
    const start = buildSettingsPreview({}, fields(routerPreset, { apiKey: 'a' }), routerPreset, PRESETS);
    const handEdited = {
      ...start,
      env: { ...start.env, HOLLIN_SMALL_FAST_MODEL: 'fast', HOLLIN_MODEL: 'typed' },
    };
    const next = rewriteSettings(
      handEdited,
      'connection',
      fields(routerPreset, { apiKey: 'b', authStrategy: 'api_key' }),
      routerPreset,
    );
    expect(next.env).toMatchObject({
      HOLLIN_SMALL_FAST_MODEL: 'fast',
      HOLLIN_MODEL: 'typed',
      HOLLIN_API_KEY: 'b',
    });
    expect(next.env).not.toHaveProperty('HOLLIN_AUTH_TOKEN');
    const withoutFallback = rewriteSettings(
      { env: { VESPER_CODE_AUTO_COMPACT_WINDOW: '64000' } },
      'fallback',
      fields(routerPreset),
      routerPreset,
    );
    expect(withoutFallback.env).toEqual({});
  });
});

describe('masking', () => {
  it.each<[string, unknown, unknown]>([
    ['a real key', 'sk-secret', '••••••••'],
    ['an empty key', '', ''],
    ['the placeholder', '(your API key)', '(your API key)'],
    ['the proxy stand-in', 'proxy-managed', 'proxy-managed'],
    ['an already masked value', '••••••••', '••••••••'],
  ])('shows %s as %j', (_name, value, shown) => {
    const masked = maskSettings({
      env: { HOLLIN_API_KEY: value, HOLLIN_AUTH_TOKEN: value, OTHER: 'sk-secret' },
    });
    expect(masked.env).toEqual({ HOLLIN_API_KEY: shown, HOLLIN_AUTH_TOKEN: shown, OTHER: 'sk-secret' });
  });

  it('puts masked values back from the previous text, else from the key field', () => {
    const previous = { env: { HOLLIN_AUTH_TOKEN: 'sk-previous', HOLLIN_API_KEY: '' } };
    const edited = { env: { HOLLIN_AUTH_TOKEN: '••••••••', HOLLIN_API_KEY: '••••••••' } };
    expect(unmaskSettings(edited, previous, 'sk-field').env).toEqual({
      HOLLIN_AUTH_TOKEN: 'sk-previous',
      HOLLIN_API_KEY: 'sk-field',
    });
    // A key typed over the mask is taken as it is.
    expect(unmaskSettings({ env: { HOLLIN_AUTH_TOKEN: 'sk-new' } }, previous, 'sk-field').env).toEqual({
      HOLLIN_AUTH_TOKEN: 'sk-new',
    });
  });

  it('round-trips: the masked display, edited elsewhere and parsed back, keeps the real key', () => {
    const real = buildSettingsPreview({}, fields(routerPreset, { apiKey: 'sk-real' }), routerPreset, PRESETS);
    const shown = JSON.parse(JSON.stringify(maskSettings(real))) as SettingsObject;
    expect(JSON.stringify(shown)).not.toContain('sk-real');
    shown.env = { ...shown.env, EXTRA: '1' };
    expect(unmaskSettings(shown, real, '').env).toMatchObject({ HOLLIN_AUTH_TOKEN: 'sk-real', EXTRA: '1' });
  });
});

describe('reading fields back from edited settings', () => {
  const read = (
    env: Record<string, unknown>,
    current: ProviderFormFields,
    mode: 'create' | 'edit' = 'create',
  ) => readFieldsFromSettings({ env }, current, mode, PRESETS);

  it('takes URL, credential, strategy, windows and models', () => {
    const back = read(
      {
        HOLLIN_BASE_URL: 'https://elsewhere.example',
        HOLLIN_AUTH_TOKEN: 'sk-typed',
        VESPER_CODE_AUTO_COMPACT_WINDOW: '50000',
        VESPER_CODE_MODEL_CONTEXT_WINDOWS: '{"a":300000,"b":1.5,"c":"400000"}',
        HOLLIN_MODEL: 'a',
        HOLLIN_DEFAULT_MAX_MODEL: 'c',
      },
      fields(customPreset),
    );
    expect(back).toEqual({
      baseUrl: 'https://elsewhere.example',
      presetId: 'custom',
      apiKey: 'sk-typed',
      authStrategy: 'auth_token',
      fallbackWindow: '50000',
      models: { main: 'a', max: 'c' },
      windows: { a: 300000, c: 400000 },
    });
  });

  it('switches to the preset whose base URL was pasted, in create mode only', () => {
    expect(read({ HOLLIN_BASE_URL: 'https://router.example/hollin' }, fields(customPreset)).presetId).toBe(
      'router',
    );
    expect(
      read({ HOLLIN_BASE_URL: 'https://router.example/hollin' }, fields(customPreset), 'edit').presetId,
    ).toBeUndefined();
  });

  it.each([
    ['the mask', { HOLLIN_AUTH_TOKEN: '••••••••' }],
    ['the placeholder', { HOLLIN_API_KEY: '(your API key)' }],
    ['the proxy stand-in', { HOLLIN_API_KEY: 'proxy-managed' }],
    ['dummy values', { HOLLIN_API_KEY: 'dummy', HOLLIN_AUTH_TOKEN: 'dummy' }],
  ])('never takes %s as the key', (_name, env) => {
    expect(read(env, fields(routerPreset)).apiKey).toBeUndefined();
  });

  it('leaves the base URL of a proxy-format provider alone when the JSON holds the proxy address', () => {
    const back = read(
      { HOLLIN_BASE_URL: 'http://127.0.0.1:3456/proxy', HOLLIN_API_KEY: 'proxy-managed' },
      fields(chatPreset),
    );
    expect(back.baseUrl).toBeUndefined();
    expect(back.presetId).toBeUndefined();
    expect(back.authStrategy).toBeUndefined();
  });

  it('keeps a blank slot blank when the JSON holds the main model there', () => {
    const back = read(
      { HOLLIN_MODEL: 'r-main', HOLLIN_DEFAULT_PRO_MODEL: 'r-main', HOLLIN_DEFAULT_LITE_MODEL: 'r-lite' },
      fields(routerPreset),
    );
    expect(back.models).toEqual({ main: 'r-main', lite: 'r-lite' });
  });
});
