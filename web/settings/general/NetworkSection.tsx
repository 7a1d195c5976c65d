import { useEffect, useState } from 'react';
import { errorMessage } from '../../api/errors';
import { useT } from '../../i18n';
import { showToast } from '../../state/uiStore';
import { TextField } from '../../ui/TextField';
import { useSettingsStore } from '../settingsStore';
import {
  networkDraftChanged,
  networkDraftOf,
  networkOfDraft,
  networkProblem,
  stepTimeout,
  timeoutSeconds,
  TIMEOUT_MAX_SECONDS,
  TIMEOUT_MIN_SECONDS,
  type NetworkDraft,
} from './generalOptions';
import { ChoiceButtons, InlineError, SettingsSection } from './SettingsSection';

const PROBLEM_KEYS = {
  proxyUrlRequired: 'settings.general.networkProxyUrlRequired',
  proxyUrlScheme: 'settings.general.networkProxyUrlScheme',
  timeoutRequired: 'settings.general.networkTimeoutRequired',
  timeoutRange: 'settings.general.networkTimeoutRange',
} as const;

export function NetworkSection() {
  const t = useT();
  const stored = useSettingsStore((settings) => settings.network);
  const setNetwork = useSettingsStore((settings) => settings.setNetwork);
  const [draft, setDraft] = useState<NetworkDraft>(() => networkDraftOf(stored));
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  // A change of the stored value (another window, a reload) replaces the edited copy.
  useEffect(() => setDraft(networkDraftOf(stored)), [stored]);

  const edit = (fields: Partial<NetworkDraft>) => setDraft((current) => ({ ...current, ...fields }));
  const problem = networkProblem(draft);
  const storedSeconds = timeoutSeconds(stored.aiRequestTimeoutMs);

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    try {
      await setNetwork(networkOfDraft(draft));
      showToast('success', t('settings.general.networkSaved'));
    } catch (error) {
      setSaveError(errorMessage(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <SettingsSection
      title={t('settings.general.network')}
      description={t('settings.general.networkDescription')}
    >
      <ChoiceButtons
        label={t('settings.general.network')}
        choices={[
          {
            value: 'system',
            label: t('settings.general.networkSystemProxy'),
            description: t('settings.general.networkSystemProxyHint'),
          },
          {
            value: 'manual',
            label: t('settings.general.networkManualProxy'),
            description: t('settings.general.networkManualProxyHint'),
          },
        ]}
        value={draft.mode}
        onChoose={(mode) => edit({ mode })}
      />
      {draft.mode === 'manual' && (
        <>
          <TextField
            label={t('settings.general.networkProxyUrl')}
            placeholder="http://127.0.0.1:7890"
            value={draft.url}
            onChange={(event) => edit({ url: event.target.value })}
          />
          <p className="settings-notice">{t('settings.general.networkProxyUrlHint')}</p>
        </>
      )}
      <div className="settings-field-row">
        <TextField
          label={t('settings.general.networkTimeout')}
          inputMode="numeric"
          value={draft.timeout}
          onChange={(event) => edit({ timeout: event.target.value.replace(/\D/g, '') })}
          testId="network-timeout"
        />
        <span className="settings-notice">{t('settings.general.networkTimeoutUnit')}</span>
        <span className="settings-badge">
          {t('settings.general.networkTimeoutBadge', { seconds: storedSeconds })}
        </span>
        <button
          type="button"
          className="button button-secondary button-small"
          onClick={() => edit({ timeout: stepTimeout(draft.timeout, storedSeconds, -1) })}
        >
          -30
        </button>
        <button
          type="button"
          className="button button-secondary button-small"
          onClick={() => edit({ timeout: stepTimeout(draft.timeout, storedSeconds, 1) })}
        >
          +30
        </button>
      </div>
      <p className="settings-notice">{t('settings.general.networkTimeoutHint')}</p>
      <p className="settings-notice">{t('settings.general.networkScope')}</p>
      <InlineError
        message={problem && t(PROBLEM_KEYS[problem], { min: TIMEOUT_MIN_SECONDS, max: TIMEOUT_MAX_SECONDS })}
      />
      <InlineError message={saveError} />
      <div className="button-row">
        <button
          type="button"
          className="button button-primary button-small"
          disabled={saving || problem !== null || !networkDraftChanged(draft, stored)}
          onClick={() => void save()}
        >
          {t('common.save')}
        </button>
      </div>
    </SettingsSection>
  );
}
