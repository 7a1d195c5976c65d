import { describe, expect, it } from 'vitest';
import { windowError, windowSummary } from './contextWindows';
import {
  canSave,
  connectionTestRequest,
  createRequestBody,
  fieldsFromPreset,
  fieldsFromProvider,
  keyNotice,
  offeredPresets,
  presetForProvider,
  updateRequestBody,
} from './providerForm';
import { MASKED_VALUE } from './credentials';
import {
  PRESETS,
  chatPreset,
  customPreset,
  fields,
  localPreset,
  routerPreset,
  savedProvider,
} from './testFixtures.test-support';

const t = (key: string, params?: Record<string, string>) =>
  ({
    'settings.providers.contextSummaryAuto': 'AUTO',
    'settings.providers.unknownModelsAuto': 'Unknown models: auto',
    'settings.providers.unknownModelsTokens': `Unknown models: ${params?.tokens}`,
  })[key] ?? key;

describe('context windows', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['16000', null],
    ['10000000', null],
    ['15999', 'range'],
    ['10000001', 'range'],
    ['1.5', 'integer'],
    ['-16000', 'integer'],
    ['abc', 'integer'],
    ['1e5', 'integer'],
  ])('"%s" → %s', (text, error) => {
    expect(windowError(text)).toBe(error);
  });

  it.each([
    ['no windows', {}, '', 'AUTO'],
    ['only the fallback', {}, '64000', 'Unknown models: 64,000'],
    [
      'slot windows, merged by id',
      { main: '200000', max: '1000000' },
      '',
      'm: 200,000 · x: 1,000,000 · Unknown models: auto',
    ],
    ['invalid windows are left out', { main: '1.5' }, '20000', 'Unknown models: 20,000'],
  ])('summary with %s', (_name, windows, fallback, summary) => {
    const models = { main: 'm', lite: '', pro: 'm', max: 'x' };
    expect(windowSummary(models, { main: '', lite: '', pro: '', max: '', ...windows }, fallback, t)).toBe(
      summary,
    );
  });
});

describe('form starting values', () => {
  it('offers every preset but the official one, featured ones apart', () => {
    const { regular, featured } = offeredPresets(PRESETS);
    expect(regular.map((preset) => preset.id)).toEqual(['custom', 'chat', 'ollama']);
    expect(featured.map((preset) => preset.id)).toEqual(['router']);
  });

  it('choosing a preset resets everything but the key and the notes', () => {
    const next = fieldsFromPreset(routerPreset, { apiKey: 'sk-kept', notes: 'kept' });
    expect(next).toMatchObject({
      presetId: 'router',
      name: 'Router',
      apiKey: 'sk-kept',
      notes: 'kept',
      authStrategy: 'auth_token_empty_api_key',
      models: { main: 'r-main', lite: 'r-lite', pro: '', max: '' },
      windows: { main: '200000', lite: '', pro: '200000', max: '200000' },
    });
  });

  it('edits a provider whose preset is gone on a stand-in preset', () => {
    const orphan = { ...savedProvider, presetId: 'vanished' };
    const preset = presetForProvider(orphan, PRESETS);
    expect(preset).toMatchObject({
      id: 'vanished',
      name: 'My router',
      needsApiKey: true,
      defaultEnv: { VESPER_CODE_AUTO_COMPACT_WINDOW: '64000' },
    });
    expect(fieldsFromProvider(orphan, preset)).toMatchObject({
      apiKey: 'sk-stored-1234',
      fallbackWindow: '64000',
      windows: { main: '100000', lite: '', pro: '100000', max: '100000' },
    });
  });
});

describe('Save', () => {
  it.each([
    ['complete create form', fields(routerPreset, { apiKey: 'k' }), 'create', routerPreset, true, true],
    ['missing name', fields(routerPreset, { apiKey: 'k', name: ' ' }), 'create', routerPreset, true, false],
    [
      'missing base URL',
      fields(routerPreset, { apiKey: 'k', baseUrl: '' }),
      'create',
      routerPreset,
      true,
      false,
    ],
    [
      'missing main model',
      fields(routerPreset, { apiKey: 'k', models: { main: '', lite: 'x', pro: '', max: '' } }),
      'create',
      routerPreset,
      true,
      false,
    ],
    ['missing key on create', fields(routerPreset), 'create', routerPreset, true, false],
    ['missing key on edit', fields(routerPreset), 'edit', routerPreset, true, true],
    ['missing key for a keyless preset', fields(localPreset), 'create', localPreset, true, true],
    ['broken JSON', fields(routerPreset, { apiKey: 'k' }), 'create', routerPreset, false, false],
    [
      'out-of-range window',
      fields(routerPreset, { apiKey: 'k', fallbackWindow: '15999' }),
      'create',
      routerPreset,
      true,
      false,
    ],
    [
      'non-integer slot window',
      fields(routerPreset, { apiKey: 'k', windows: { main: '1.5', lite: '', pro: '', max: '' } }),
      'create',
      routerPreset,
      true,
      false,
    ],
  ] as const)('%s', (_name, form, mode, preset, jsonValid, expected) => {
    expect(canSave(form, mode, preset, jsonValid)).toBe(expected);
  });
});

// The server sends a saved key only to the address it was saved for: an
// edit that moves the base URL without a typed key must show that the key
// is needed again, and cannot be saved keyless for a preset that needs one.
describe('the key after the base URL moves', () => {
  const movedUrl = 'https://elsewhere.example/hollin/';
  const remote = { ...savedProvider, apiKey: MASKED_VALUE };
  const keyless = { ...savedProvider, apiKey: '' };
  it.each([
    ['desktop, unchanged', savedProvider, {}, routerPreset, null, true],
    [
      'desktop, moved with the saved key shown in the field',
      savedProvider,
      { baseUrl: movedUrl, apiKey: 'sk-stored-1234' },
      routerPreset,
      null,
      true,
    ],
    [
      'desktop, moved with the field cleared',
      savedProvider,
      { baseUrl: movedUrl, apiKey: '' },
      routerPreset,
      'retype',
      false,
    ],
    ['remote, unchanged (mask in the field)', remote, { apiKey: MASKED_VALUE }, routerPreset, null, true],
    [
      'remote, only a trailing slash added',
      remote,
      { apiKey: MASKED_VALUE, baseUrl: 'https://router.example/hollin/' },
      routerPreset,
      null,
      true,
    ],
    [
      'remote, moved with the mask',
      remote,
      { baseUrl: movedUrl, apiKey: MASKED_VALUE },
      routerPreset,
      'retype',
      false,
    ],
    [
      'remote, moved with a typed key',
      remote,
      { baseUrl: movedUrl, apiKey: 'sk-new' },
      routerPreset,
      null,
      true,
    ],
    [
      'moved, preset needs no key',
      remote,
      { baseUrl: movedUrl, apiKey: MASKED_VALUE },
      localPreset,
      'retype',
      true,
    ],
    ['no key saved', keyless, {}, routerPreset, 'missing', true],
    ['no key saved, preset needs none', keyless, {}, localPreset, null, true],
  ] as const)('%s', (_name, provider, changes, preset, notice, saveable) => {
    const form = { ...fieldsFromProvider(provider, preset), ...changes };
    expect(keyNotice(form, 'edit', provider, preset)).toBe(notice);
    expect(canSave(form, 'edit', preset, true, keyNotice(form, 'edit', provider, preset))).toBe(saveable);
  });

  it('a masked key field tests with the saved key (the server checks the address)', () => {
    const form = { ...fieldsFromProvider(remote, routerPreset), apiKey: MASKED_VALUE };
    expect(connectionTestRequest(form, 'edit', 'p1', routerPreset)).toMatchObject({
      kind: 'saved',
      providerId: 'p1',
    });
  });
});

describe('request bodies', () => {
  it('create: trimmed key always sent, blanks filled from main, optional parts only when set', () => {
    const body = createRequestBody(fields(chatPreset, { apiKey: ' sk-1 ', name: ' Chat ', notes: '  ' }));
    expect(body).toEqual({
      presetId: 'chat',
      name: 'Chat',
      baseUrl: 'https://chat.example/v1',
      authStrategy: 'auth_token',
      apiFormat: 'openai_chat',
      models: { main: 'c-1', lite: 'c-1', pro: 'c-1', max: 'c-1' },
      apiKey: 'sk-1',
    });
    expect(createRequestBody(fields(customPreset, { fallbackWindow: '15999' }))).not.toHaveProperty(
      'autoCompactWindow',
    );
  });

  it('update: a blank key field leaves the stored key alone; cleared windows are sent as null', () => {
    const form = fieldsFromProvider(savedProvider, routerPreset);
    const body = updateRequestBody({
      ...form,
      apiKey: '',
      fallbackWindow: '',
      windows: { main: '', lite: '', pro: '', max: '' },
      notes: 'n',
    });
    expect(body).not.toHaveProperty('apiKey');
    expect(body).toMatchObject({ autoCompactWindow: null, modelContextWindows: null, notes: 'n' });
    expect(updateRequestBody({ ...form, apiKey: 'sk-new' })).toMatchObject({
      apiKey: 'sk-new',
      autoCompactWindow: 64000,
      modelContextWindows: { m1: 100000 },
    });
  });

  it.each([
    [
      'edit without a key uses the stored key',
      fields(routerPreset),
      'edit',
      routerPreset,
      {
        kind: 'saved',
        providerId: 'p1',
        body: {
          baseUrl: 'https://router.example/hollin',
          modelId: 'r-main',
          apiFormat: 'hollin',
          authStrategy: 'auth_token_empty_api_key',
        },
      },
    ],
    [
      'create with a key',
      fields(chatPreset, { apiKey: 'sk-1' }),
      'create',
      chatPreset,
      {
        kind: 'config',
        body: {
          baseUrl: 'https://chat.example/v1',
          apiKey: 'sk-1',
          modelId: 'c-1',
          authStrategy: 'auth_token',
          apiFormat: 'openai_chat',
        },
      },
    ],
    ['create without the key a preset needs does nothing', fields(chatPreset), 'create', chatPreset, null],
    [
      'a keyless preset tests as "local"',
      fields(localPreset),
      'create',
      localPreset,
      { kind: 'config', body: expect.objectContaining({ apiKey: 'local' }) },
    ],
    [
      'no main model, no test',
      fields(chatPreset, { apiKey: 'k', models: { main: ' ', lite: '', pro: '', max: '' } }),
      'create',
      chatPreset,
      null,
    ],
  ] as const)('test connection: %s', (_name, form, mode, preset, expected) => {
    expect(connectionTestRequest(form, mode, 'p1', preset)).toEqual(expected);
  });

  it("tests with the preset's default token when it needs none typed", () => {
    const preset = { ...routerPreset, needsApiKey: false };
    expect(connectionTestRequest(fields(preset), 'create', null, preset)?.body).toMatchObject({
      apiKey: 'preset-token',
    });
  });
});
