import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { showToast } from '../../state/uiStore';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { OfficialCard } from './OfficialCard';
import { ProviderFormDialog } from './ProviderFormDialog';
import { ProviderRow } from './ProviderRow';
import { useProviderStore } from './providerStore';
import { OPENAI_OFFICIAL_ID, type ProviderRecord } from './providerTypes';
import { ChatgptSignIn, VendorSignIn } from './SignInWidgets';
import './providers.css';

type FormTarget = { mode: 'create' } | { mode: 'edit'; provider: ProviderRecord };

/** Where model requests go: the two official services and the user's own providers. */
export function ProvidersTab() {
  const t = useT();
  const store = useProviderStore();
  const [form, setForm] = useState<FormTarget | null>(null);
  const [deleting, setDeleting] = useState<ProviderRecord | null>(null);
  const [deleteRunning, setDeleteRunning] = useState(false);

  useEffect(() => {
    const { fetchProviders, fetchPresets } = useProviderStore.getState();
    void Promise.all([fetchProviders(), fetchPresets()]);
  }, []);

  const activate = (run: () => Promise<void>) => {
    run().catch((error: unknown) =>
      showToast(
        'error',
        t('settings.providers.activateFailed', {
          error: error instanceof Error ? error.message : String(error),
        }),
      ),
    );
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    setDeleteRunning(true);
    try {
      await store.deleteProvider(deleting.id);
    } catch (error) {
      console.error('Failed to delete provider:', error);
    } finally {
      setDeleteRunning(false);
      setDeleting(null);
    }
  };

  const vendorActive = store.hasLoadedProviders && store.activeId === null;
  const addDisabled = store.isPresetsLoading || store.presets.length === 0;

  return (
    <section className="providers-tab" aria-labelledby="providers-title" data-testid="providers-tab">
      <header className="providers-header">
        <div>
          <h3 id="providers-title">{t('settings.providers.title')}</h3>
          <p className="settings-notice">{t('settings.providers.description')}</p>
        </div>
        <button
          type="button"
          className="button button-primary"
          onClick={() => setForm({ mode: 'create' })}
          disabled={addDisabled}
          title={
            !store.isPresetsLoading && store.presets.length === 0
              ? t('settings.providers.noPresets')
              : undefined
          }
        >
          {t('settings.providers.addProvider')}
        </button>
      </header>
      {store.error && (
        <p className="form-error" role="alert">
          {store.error}
        </p>
      )}
      {store.isLoading && !store.hasLoadedProviders && (
        <p className="settings-notice">{t('common.loading')}</p>
      )}

      <div className="provider-cards">
        <OfficialCard
          testId="official-card-vendor"
          name={t('settings.providers.officialName')}
          description={t('settings.providers.officialDesc')}
          active={vendorActive}
          onActivate={() => activate(store.activateOfficial)}
        >
          <VendorSignIn />
        </OfficialCard>
        <OfficialCard
          testId="official-card-chatgpt"
          name={t('settings.providers.openaiOfficialName')}
          description={t('settings.providers.openaiOfficialDesc')}
          active={store.activeId === OPENAI_OFFICIAL_ID}
          onActivate={() => activate(() => store.activateProvider(OPENAI_OFFICIAL_ID))}
        >
          <ChatgptSignIn />
        </OfficialCard>
      </div>

      {store.providers.length > 0 && (
        <ul className="provider-list" aria-label={t('settings.providers.savedListLabel')}>
          {store.providers.map((provider) => {
            const active = store.activeId === provider.id;
            return (
              <ProviderRow
                key={provider.id}
                provider={provider}
                preset={store.presets.find((preset) => preset.id === provider.presetId)}
                active={active}
                test={store.tests[provider.id]}
                onActivate={() => activate(() => store.activateProvider(provider.id))}
                onTest={() => void store.testProvider(provider.id)}
                onEdit={() => setForm({ mode: 'edit', provider })}
                onDelete={() => setDeleting(provider)}
              />
            );
          })}
        </ul>
      )}

      {form && (
        <ProviderFormDialog
          mode={form.mode}
          provider={form.mode === 'edit' ? form.provider : null}
          onClose={() => setForm(null)}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title={t('common.delete')}
          confirmLabel={t('common.delete')}
          busy={deleteRunning}
          onConfirm={() => void confirmDelete()}
          onCancel={() => {
            if (!deleteRunning) setDeleting(null);
          }}
          testId="provider-delete-dialog"
        >
          <p>{t('settings.providers.confirmDelete', { name: deleting.name })}</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
