import { memo, useEffect, useMemo, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useT } from '../../i18n';
import { useSettingsStore, type ModelEntry } from '../../settings/settingsStore';
import { useUiStore } from '../../state/uiStore';
import { setSessionRuntime } from '../../conversation/conversationStore';
import {
  getSessionModelChoice,
  storeSessionModelChoice,
  type ModelChoice,
} from '../../conversation/sessionRuntime';
import {
  buildModelCatalog,
  resolveModelSelection,
  type CatalogGroup,
} from '../../settings/providers/modelCatalog';
import { useProviderStore } from '../../settings/providers/providerStore';
import type { CatalogModel } from '../../settings/providers/providerTypes';
import { useChatgptSignInStore, useVendorSignInStore } from '../../settings/providers/signInStores';
import { Menu, type MenuSection } from '../../ui/Menu';
import { PickerPill } from './PickerPill';

function catalogEntry(entry: ModelEntry): CatalogModel {
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return {
    id: entry.id,
    name: text(entry.name).trim() || entry.id,
    description: text(entry.description),
    context: text(entry.context),
  };
}

/** The chosen model's name and its provider's, looked up in the catalogue, then the server's list. */
export function describeChoice(
  choice: ModelChoice,
  groups: readonly CatalogGroup[],
  serverModels: readonly CatalogModel[],
): { model: string; provider: string | null } {
  const group = groups.find((candidate) => candidate.providerId === choice.providerId);
  const model =
    group?.models.find((entry) => entry.id === choice.modelId) ??
    serverModels.find((entry) => entry.id === choice.modelId);
  return { model: model?.name ?? choice.modelId, provider: group?.name ?? null };
}

function useCatalogSources() {
  const server = useSettingsStore(
    useShallow((settings) => ({
      models: settings.availableModels,
      currentId: settings.currentModel?.id ?? null,
      activeProviderName: settings.activeProviderName,
    })),
  );
  const providers = useProviderStore(
    useShallow((store) => ({
      providers: store.providers,
      activeId: store.activeId,
      hasLoadedProviders: store.hasLoadedProviders,
    })),
  );
  const vendorSignedIn = useVendorSignInStore((store) => store.status?.loggedIn === true);
  const chatgptSignedIn = useChatgptSignInStore((store) => store.status?.loggedIn === true);
  return { server, providers, vendorSignedIn, chatgptSignedIn };
}

/**
 * The model of this session, chosen from the signed-in official services and the saved providers;
 * kept per session. "Manage providers" opens the Providers tab.
 */
// Memoised: the composer renders on every keystroke, and this part does not depend on the text.
export const ModelPicker = memo(function ModelPicker({
  sessionId,
  live,
}: {
  sessionId: string;
  live: boolean;
}) {
  const t = useT();
  const openSettings = useUiStore((ui) => ui.openSettings);
  const { server, providers, vendorSignedIn, chatgptSignedIn } = useCatalogSources();
  const [open, setOpen] = useState(false);
  const [choice, setChoice] = useState<ModelChoice | null>(() => getSessionModelChoice(sessionId));
  const [shownFor, setShownFor] = useState(sessionId);
  if (shownFor !== sessionId) {
    setShownFor(sessionId);
    setChoice(getSessionModelChoice(sessionId));
  }

  // The picker reads who is signed in, and the saved providers once.
  useEffect(() => {
    void useVendorSignInStore.getState().fetchStatus();
    void useChatgptSignInStore.getState().fetchStatus();
    const store = useProviderStore.getState();
    if (!store.hasLoadedProviders && !store.isLoading) void store.fetchProviders();
  }, []);

  const serverModels = useMemo(() => server.models.map(catalogEntry), [server.models]);
  const groups = useMemo(
    () =>
      buildModelCatalog({
        vendorSignedIn,
        chatgptSignedIn,
        activeId: providers.activeId,
        serverModels,
        providers: providers.providers,
        t,
      }),
    [vendorSignedIn, chatgptSignedIn, providers.activeId, providers.providers, serverModels, t],
  );
  const resolved = resolveModelSelection({
    selection: choice,
    currentModelId: server.currentId,
    groups,
    activeId: providers.activeId,
    hasLoadedProviders: providers.hasLoadedProviders,
    providers: providers.providers,
    activeProviderName: server.activeProviderName,
  });
  const shown = describeChoice(resolved, groups, serverModels);

  const choose = (next: ModelChoice) => {
    setChoice(next);
    if (live) setSessionRuntime(sessionId, next);
    else storeSessionModelChoice(sessionId, next);
  };

  const sections: MenuSection[] = [
    ...groups.map((group) => ({
      key: `group:${group.providerId ?? ''}`,
      heading: group.name,
      headingBadge: group.isDefault ? t('settings.providers.default') : undefined,
      items: group.models.map((model) => ({
        key: `${group.providerId ?? ''}/${model.id}`,
        label: model.name,
        description: [model.description, model.context].filter(Boolean).join(' · ') || undefined,
        checked: group.providerId === resolved.providerId && model.id === resolved.modelId,
        testId: `model-option-${model.id}`,
        onSelect: () => choose({ providerId: group.providerId, modelId: model.id }),
      })),
    })),
    {
      key: 'manage',
      items: [
        {
          label: t('composer.model.manageProviders'),
          icon: 'tune',
          testId: 'manage-providers',
          onSelect: () => openSettings('providers'),
        },
      ],
    },
  ];

  return (
    <div className="composer-picker">
      <PickerPill
        icon="neurology"
        text={shown.model}
        detail={shown.provider ?? undefined}
        label={t('composer.model.pickerLabel', {
          model: shown.provider ? `${shown.model} · ${shown.provider}` : shown.model,
        })}
        open={open}
        onToggle={() => setOpen((value) => !value)}
        testId="model-picker"
      />
      {open && (
        <Menu
          placement="above"
          label={t('model.configuration')}
          title={t('model.configuration')}
          sections={sections}
          notice={groups.length === 0 ? t('composer.model.noProviders') : undefined}
          testId="model-menu"
          onClose={() => setOpen(false)}
        />
      )}
    </div>
  );
});
