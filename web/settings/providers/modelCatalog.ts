// What the model picker offers and which model a conversation runs with when
// the user has not chosen one. Pure functions: the picker feeds them the
// stores' values and a translation function.
import type { ModelChoice } from '../../conversation/sessionRuntime';
import { CHATGPT_MODELS, DEFAULT_CHATGPT_MODEL, DEFAULT_VENDOR_MODEL, VENDOR_MODELS } from './builtInModels';
import {
  MODEL_SLOTS,
  OPENAI_OFFICIAL_ID,
  type CatalogModel,
  type ModelSlot,
  type ProviderRecord,
} from './providerTypes';

export interface CatalogGroup {
  /** null: the vendor's service; "openai-official": ChatGPT; else a saved provider's id. */
  providerId: string | null;
  name: string;
  models: CatalogModel[];
  /** The active provider's group, shown with "Default". */
  isDefault: boolean;
}

export interface CatalogInput {
  vendorSignedIn: boolean;
  chatgptSignedIn: boolean;
  /** The provider store's `activeId`. */
  activeId: string | null;
  /** `models` of the server's model list (for the active provider). */
  serverModels: readonly CatalogModel[];
  providers: readonly ProviderRecord[];
  t: (key: string) => string;
}

export const SLOT_LABEL_KEYS: Record<ModelSlot, string> = {
  main: 'settings.providers.mainModel',
  lite: 'settings.providers.liteModel',
  pro: 'settings.providers.proModel',
  max: 'settings.providers.maxModel',
};

/**
 * A saved provider's models: its four slots with blanks dropped and equal ids
 * merged, each described by the labels of the slots that hold it.
 */
export function providerModels(provider: ProviderRecord, t: (key: string) => string): CatalogModel[] {
  const slotsById = new Map<string, ModelSlot[]>();
  for (const slot of MODEL_SLOTS) {
    const id = provider.models[slot]?.trim();
    if (!id) continue;
    slotsById.set(id, [...(slotsById.get(id) ?? []), slot]);
  }
  return [...slotsById].map(([id, slots]) => ({
    id,
    name: id,
    description: slots.map((slot) => t(SLOT_LABEL_KEYS[slot])).join(' · '),
    context: '',
  }));
}

function officialModels(
  providerId: string | null,
  input: CatalogInput,
  builtIn: readonly CatalogModel[],
): CatalogModel[] {
  const useServerList = input.activeId === providerId && input.serverModels.length > 0;
  return [...(useServerList ? input.serverModels : builtIn)];
}

export function buildModelCatalog(input: CatalogInput): CatalogGroup[] {
  const groups: CatalogGroup[] = [];
  if (input.vendorSignedIn) {
    groups.push({
      providerId: null,
      name: input.t('settings.providers.officialName'),
      models: officialModels(null, input, VENDOR_MODELS),
      isDefault: input.activeId === null,
    });
  }
  if (input.chatgptSignedIn) {
    groups.push({
      providerId: OPENAI_OFFICIAL_ID,
      name: input.t('settings.providers.openaiOfficialName'),
      models: officialModels(OPENAI_OFFICIAL_ID, input, CHATGPT_MODELS),
      isDefault: input.activeId === OPENAI_OFFICIAL_ID,
    });
  }
  for (const provider of input.providers) {
    groups.push({
      providerId: provider.id,
      name: provider.name,
      models: providerModels(provider, input.t),
      isDefault: input.activeId === provider.id,
    });
  }
  return groups;
}

export interface ActiveProviderInput {
  activeId: string | null;
  hasLoadedProviders: boolean;
  providers: readonly ProviderRecord[];
  /** The `name` of the server model list's `provider`, known before the provider list is. */
  activeProviderName: string | null;
}

/** The active provider's id; before the provider list has loaded, found by the server's provider name. */
export function activeProviderId(input: ActiveProviderInput): string | null {
  if (input.hasLoadedProviders) return input.activeId;
  const named = input.providers.find((provider) => provider.name === input.activeProviderName);
  return named ? named.id : input.activeId;
}

/** The model a provider starts on when nothing better is known. */
export function defaultModelFor(providerId: string | null, providers: readonly ProviderRecord[]): string {
  if (providerId === null) return DEFAULT_VENDOR_MODEL;
  if (providerId === OPENAI_OFFICIAL_ID) return DEFAULT_CHATGPT_MODEL;
  return providers.find((provider) => provider.id === providerId)?.models.main ?? DEFAULT_VENDOR_MODEL;
}

export interface SelectionInput extends ActiveProviderInput {
  /** The conversation's own choice, when it has one. */
  selection: ModelChoice | null;
  currentModelId: string | null;
  /** The catalogue, to tell whether the current model belongs to the active provider. */
  groups: readonly CatalogGroup[];
}

/**
 * The provider and model a conversation runs with: its own choice, else the
 * active provider with the server's current model when that model is one of
 * the provider's, else the provider's default model.
 */
export function resolveModelSelection(input: SelectionInput): ModelChoice {
  if (input.selection) return input.selection;
  const providerId = activeProviderId(input);
  const group = input.groups.find((candidate) => candidate.providerId === providerId);
  const current = input.currentModelId;
  const currentFits =
    current !== null && (group ? group.models.some((model) => model.id === current) : providerId === null);
  return { providerId, modelId: currentFits ? current : defaultModelFor(providerId, input.providers) };
}

/** A saved provider's model ids, main first, blanks dropped. */
export function mappedModelIds(provider: ProviderRecord): string[] {
  const ids = MODEL_SLOTS.map((slot) => provider.models[slot]?.trim() ?? '').filter(Boolean);
  return [...new Set(ids)];
}

/**
 * After a provider is edited, the choice a conversation should switch to, or
 * null when the edit does not concern it: conversations that name the provider,
 * or have no choice while it is active, keep their model when the provider
 * still maps it and otherwise fall back to its main model.
 */
export function repointedChoice(
  choice: ModelChoice | null,
  provider: ProviderRecord,
  activeId: string | null,
): ModelChoice | null {
  const concerned = choice ? choice.providerId === provider.id : activeId === provider.id;
  if (!concerned) return null;
  const keep = choice !== null && mappedModelIds(provider).includes(choice.modelId);
  return { providerId: provider.id, modelId: keep ? choice.modelId : provider.models.main };
}
