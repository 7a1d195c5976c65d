import { describe, expect, it } from 'vitest';
import { buildModelCatalog, repointedChoice, resolveModelSelection, type CatalogInput } from './modelCatalog';
import type { ProviderRecord } from './providerTypes';

const t = (key: string) => key.replace('settings.providers.', '');

const sameFour: ProviderRecord = {
  id: 'p1',
  presetId: 'custom',
  name: 'Same',
  baseUrl: 'https://a.example',
  models: { main: 'm', lite: 'm', pro: 'm', max: 'm' },
};
const mixed: ProviderRecord = {
  id: 'p2',
  presetId: 'custom',
  name: 'Mixed',
  baseUrl: 'https://b.example',
  models: { main: 'big', lite: 'small', pro: '', max: 'big' },
};
const serverList = [{ id: 'server-model', name: 'S', description: '', context: '' }];

function catalog(changes: Partial<CatalogInput>) {
  return buildModelCatalog({
    vendorSignedIn: false,
    chatgptSignedIn: false,
    activeId: null,
    serverModels: [],
    providers: [sameFour, mixed],
    t,
    ...changes,
  });
}

describe('model catalogue', () => {
  it('merges equal slots and drops blank ones, describing each model by its slots', () => {
    const [same, mixedGroup] = catalog({});
    expect(same.models).toEqual([
      { id: 'm', name: 'm', description: 'mainModel · liteModel · proModel · maxModel', context: '' },
    ]);
    expect(mixedGroup.models.map((model) => [model.id, model.description])).toEqual([
      ['big', 'mainModel · maxModel'],
      ['small', 'liteModel'],
    ]);
  });

  it('orders groups vendor, ChatGPT, saved, and marks the active one', () => {
    const groups = catalog({ vendorSignedIn: true, chatgptSignedIn: true, activeId: 'p2' });
    expect(groups.map((group) => [group.providerId, group.isDefault])).toEqual([
      [null, false],
      ['openai-official', false],
      ['p1', false],
      ['p2', true],
    ]);
  });

  it.each([
    ['vendor active, empty server list → built-in vendor list', null, [], null, 'vesper-max-4-7'],
    [
      'ChatGPT active, empty server list → built-in GPT list',
      'openai-official',
      [],
      'openai-official',
      'gpt-5.3-codex',
    ],
    ['vendor active with a server list → the server list', null, serverList, null, 'server-model'],
    [
      'ChatGPT inactive → built-in list even with a server list',
      'p1',
      serverList,
      'openai-official',
      'gpt-5.3-codex',
    ],
  ] as const)('%s', (_name, activeId, serverModels, groupId, firstModel) => {
    const groups = catalog({
      vendorSignedIn: true,
      chatgptSignedIn: true,
      activeId,
      serverModels: [...serverModels],
    });
    expect(groups.find((group) => group.providerId === groupId)?.models[0].id).toBe(firstModel);
  });
});

describe('model selection', () => {
  const base = {
    hasLoadedProviders: true,
    providers: [sameFour, mixed],
    activeProviderName: null,
    groups: [],
  };

  it.each([
    [
      'own choice wins',
      { selection: { providerId: 'p2', modelId: 'small' }, activeId: null, currentModelId: 'x' },
      { providerId: 'p2', modelId: 'small' },
    ],
    [
      'ChatGPT active → gpt-5.3-codex',
      { selection: null, activeId: 'openai-official', currentModelId: 'vesper-max-4-7' },
      { providerId: 'openai-official', modelId: 'gpt-5.3-codex' },
    ],
    [
      'vendor active, no current model → vesper-max-4-7',
      { selection: null, activeId: null, currentModelId: null },
      { providerId: null, modelId: 'vesper-max-4-7' },
    ],
    [
      'saved provider active, current model is its own',
      { selection: null, activeId: 'p2', currentModelId: 'small' },
      { providerId: 'p2', modelId: 'small' },
    ],
    [
      'saved provider active, current model belongs elsewhere → its main',
      { selection: null, activeId: 'p2', currentModelId: 'gpt-5.4' },
      { providerId: 'p2', modelId: 'big' },
    ],
  ] as const)('%s', (_name, input, expected) => {
    const groups = catalog({ vendorSignedIn: true, chatgptSignedIn: true, activeId: input.activeId });
    expect(resolveModelSelection({ ...base, ...input, groups })).toEqual(expected);
  });

  it('finds the active provider by the server-reported name before the list has loaded', () => {
    const choice = resolveModelSelection({
      ...base,
      hasLoadedProviders: false,
      activeId: null,
      activeProviderName: 'Mixed',
      selection: null,
      currentModelId: 'small',
      groups: catalog({ activeId: 'p2' }),
    });
    expect(choice).toEqual({ providerId: 'p2', modelId: 'small' });
  });
});

describe('re-pointing conversations after an edit', () => {
  const edited: ProviderRecord = { ...mixed, models: { main: 'new-main', lite: 'small', pro: '', max: '' } };
  it.each([
    [
      'keeps a model the provider still maps',
      { providerId: 'p2', modelId: 'small' },
      null,
      { providerId: 'p2', modelId: 'small' },
    ],
    [
      'falls back to main for a dropped model',
      { providerId: 'p2', modelId: 'big' },
      null,
      { providerId: 'p2', modelId: 'new-main' },
    ],
    ['ignores conversations on other providers', { providerId: 'p1', modelId: 'm' }, 'p2', null],
    [
      'takes conversations without a choice while the provider is active',
      null,
      'p2',
      { providerId: 'p2', modelId: 'new-main' },
    ],
    ['leaves conversations without a choice when another is active', null, null, null],
  ] as const)('%s', (_name, choice, activeId, expected) => {
    expect(repointedChoice(choice, edited, activeId)).toEqual(expected);
  });
});
