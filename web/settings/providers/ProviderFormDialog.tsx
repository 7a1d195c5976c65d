import { useId, useState } from 'react';
import { apiClient } from '../../api/client';
import { useT } from '../../i18n';
import { Dialog } from '../../layout/Dialog';
import { TextField } from '../../ui/TextField';
import { useSettingsStore } from '../settingsStore';
import { ApiKeyField } from './ApiKeyField';
import { ContextWindowSection } from './ContextWindowSection';
import { AUTH_STRATEGIES } from './credentials';
import { SLOT_LABEL_KEYS } from './modelCatalog';
import { PresetChips } from './PresetChips';
import {
  CUSTOM_PRESET_ID,
  connectionTestRequest,
  createRequestBody,
  updateRequestBody,
  type FormMode,
} from './providerForm';
import { useProviderStore } from './providerStore';
import {
  MODEL_SLOTS,
  isProxyFormat,
  presetNeedsApiKey,
  type ApiFormat,
  type ProviderRecord,
} from './providerTypes';
import { repointIdleConversations } from './repointConversations';
import { SettingsJsonEditor } from './SettingsJsonEditor';
import { TestResultLines } from './TestResultLines';
import { SETTINGS_PATH, useProviderForm } from './useProviderForm';

const FORMAT_LABEL_KEYS: Record<ApiFormat, string> = {
  hollin: 'settings.providers.formatHollin',
  openai_chat: 'settings.providers.formatOpenaiChat',
  openai_responses: 'settings.providers.formatOpenaiResponses',
};

interface ProviderFormDialogProps {
  mode: FormMode;
  provider: ProviderRecord | null;
  onClose: () => void;
}

/** Adding or editing one provider, with its settings file shown and editable beside the fields. */
export function ProviderFormDialog({ mode, provider, onClose }: ProviderFormDialogProps) {
  const t = useT();
  const ids = useId();
  const presets = useProviderStore((store) => store.presets);
  const form = useProviderForm(mode, provider, presets);
  const { fields, preset } = form;
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  const formatSelectable = mode === 'edit' || preset.id === CUSTOM_PRESET_ID;
  const keyRequired = (mode === 'create' && presetNeedsApiKey(preset)) || form.keyNotice !== null;
  const strategy = AUTH_STRATEGIES.find((entry) => entry.value === fields.authStrategy) ?? AUTH_STRATEGIES[0];

  const testConnection = async () => {
    const request = connectionTestRequest(fields, mode, provider?.id ?? null, preset);
    if (!request) return;
    setTesting(true);
    const store = useProviderStore.getState();
    form.setTestResult(
      request.kind === 'saved'
        ? await store.testProvider(request.providerId, request.body)
        : await store.testConfig(request.body),
    );
    setTesting(false);
  };

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    const settings = form.settingsToSave();
    if (settings) await apiClient.put(SETTINGS_PATH, settings).catch(() => {});
    try {
      const store = useProviderStore.getState();
      if (mode === 'edit' && provider) {
        const updated = await store.updateProvider(provider.id, updateRequestBody(fields));
        repointIdleConversations(updated ?? provider, useProviderStore.getState().activeId);
      } else {
        await store.createProvider(createRequestBody(fields));
      }
    } catch (error) {
      console.error('Failed to save provider:', error);
      setSaveError(error instanceof Error ? error.message : String(error));
      setSaving(false);
      return;
    }
    // The provider is saved; a failed reload must not keep the dialog open.
    await useSettingsStore
      .getState()
      .fetchAll()
      .catch(() => {});
    onClose();
  };

  return (
    <Dialog
      title={mode === 'edit' ? t('settings.providers.editProvider') : t('settings.providers.addProvider')}
      onClose={onClose}
      width={720}
      closeOnBackdrop={false}
      testId="provider-form"
      className="provider-form-dialog"
    >
      <form
        className="provider-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (form.canSave && !saving) void save();
        }}
      >
        {mode === 'create' && (
          <PresetChips presets={presets} selectedId={preset.id} onChoose={form.choosePreset} />
        )}
        <TextField
          label={t('settings.providers.name')}
          value={fields.name}
          onChange={(event) => form.setField('name', event.target.value)}
          placeholder={t('settings.providers.namePlaceholder')}
          required
          testId="provider-name"
        />
        <TextField
          label={t('settings.providers.notes')}
          value={fields.notes}
          onChange={(event) => form.setField('notes', event.target.value)}
          placeholder={t('settings.providers.notesPlaceholder')}
          testId="provider-notes"
        />
        <TextField
          label={t('settings.providers.baseUrl')}
          value={fields.baseUrl}
          onChange={(event) => form.setField('baseUrl', event.target.value)}
          placeholder="https://api.example.com/hollin"
          required
          spellCheck={false}
          testId="provider-base-url"
        />
        {formatSelectable ? (
          <label className="field">
            <span className="field-label">{t('settings.providers.apiFormat')}</span>
            <select
              className="select"
              value={fields.apiFormat}
              onChange={(event) => form.setField('apiFormat', event.target.value as ApiFormat)}
              aria-describedby={isProxyFormat(fields.apiFormat) ? `${ids}-proxy` : undefined}
              data-testid="provider-api-format"
            >
              {(Object.keys(FORMAT_LABEL_KEYS) as ApiFormat[]).map((format) => (
                <option key={format} value={format}>
                  {t(FORMAT_LABEL_KEYS[format])}
                </option>
              ))}
            </select>
            {isProxyFormat(fields.apiFormat) && (
              <span className="settings-notice" id={`${ids}-proxy`}>
                {t('settings.providers.proxyHint')}
              </span>
            )}
          </label>
        ) : (
          isProxyFormat(fields.apiFormat) && (
            <p className="settings-notice" data-testid="provider-api-format-line">
              {t('settings.providers.apiFormat')}: {t(FORMAT_LABEL_KEYS[fields.apiFormat])} —{' '}
              {t('settings.providers.proxyHint')}
            </p>
          )
        )}
        {!isProxyFormat(fields.apiFormat) && (
          <label className="field">
            <span className="field-label">{t('settings.providers.authVariable')}</span>
            <select
              className="select"
              value={fields.authStrategy}
              onChange={(event) =>
                form.setField('authStrategy', event.target.value as typeof fields.authStrategy)
              }
              aria-describedby={`${ids}-strategy`}
              data-testid="provider-auth-strategy"
            >
              {AUTH_STRATEGIES.map((entry) => (
                <option key={entry.value} value={entry.value}>
                  {t(entry.labelKey)}
                </option>
              ))}
            </select>
            <span className="settings-notice" id={`${ids}-strategy`}>
              {t(strategy.descriptionKey)}
            </span>
          </label>
        )}
        <ApiKeyField
          value={fields.apiKey}
          onChange={(value) => form.setField('apiKey', value)}
          visible={form.keyVisible}
          onToggleVisible={() => form.setKeyVisible(!form.keyVisible)}
          required={keyRequired}
          preset={preset}
        />
        {form.keyNotice && (
          <p className="settings-notice" role="status" data-testid="provider-key-notice">
            {t(
              form.keyNotice === 'retype'
                ? 'settings.providers.apiKeyRetype'
                : 'settings.providers.apiKeyMissing',
            )}
          </p>
        )}
        <fieldset className="form-section">
          <legend className="form-section-title">{t('settings.providers.modelMapping')}</legend>
          <div className="form-grid">
            {MODEL_SLOTS.map((slot) => (
              <TextField
                key={slot}
                label={t(SLOT_LABEL_KEYS[slot])}
                value={fields.models[slot]}
                onChange={(event) => form.setModel(slot, event.target.value)}
                placeholder={
                  slot === 'main'
                    ? t('settings.providers.modelIdPlaceholder')
                    : t('settings.providers.sameAsMain')
                }
                required={slot === 'main'}
                spellCheck={false}
                testId={`provider-model-${slot}`}
              />
            ))}
          </div>
        </fieldset>
        <ContextWindowSection
          models={fields.models}
          windows={fields.windows}
          fallback={fields.fallbackWindow}
          open={form.advancedOpen}
          onToggle={form.toggleAdvanced}
          onWindowChange={form.setWindow}
          onFallbackChange={(text) => form.setField('fallbackWindow', text)}
        />
        <div className="form-test">
          <button
            type="button"
            className="button button-secondary"
            onClick={() => void testConnection()}
            disabled={testing || !fields.baseUrl.trim() || !fields.models.main.trim()}
            data-testid="provider-test-connection"
          >
            {testing ? t('settings.providers.testing') : t('settings.providers.testConnection')}
          </button>
          {form.testResult && !testing && (
            <TestResultLines result={form.testResult} testId="provider-form-test-result" />
          )}
        </div>
        <SettingsJsonEditor
          text={form.editorText}
          error={form.jsonError}
          onChange={form.editJson}
          onBlur={form.finishJsonEdit}
        />
        {saveError && (
          <p className="form-error" role="alert">
            {t('settings.providers.saveFailed', { error: saveError })}
          </p>
        )}
        <div className="button-row">
          <button type="button" className="button button-secondary" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button
            type="submit"
            className="button button-primary"
            disabled={!form.canSave || saving}
            data-testid="provider-save"
          >
            {t('common.save')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
