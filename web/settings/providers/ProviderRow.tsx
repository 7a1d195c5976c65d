import { useT } from '../../i18n';
import { IconButton } from '../../ui/IconButton';
import type { ProviderTestState } from './providerStore';
import { apiFormatOf, type ProviderPreset, type ProviderRecord } from './providerTypes';
import { TestResultLines } from './TestResultLines';

const FORMAT_CHIP_KEYS = {
  openai_chat: 'settings.providers.formatOpenaiChat',
  openai_responses: 'settings.providers.formatOpenaiResponses',
} as const;

const STATUS_KEYS = {
  unknown: 'settings.providers.statusUntested',
  testing: 'settings.providers.statusTesting',
  ok: 'settings.providers.statusOk',
  failed: 'settings.providers.statusFailed',
} as const;

function statusOf(test: ProviderTestState | undefined): keyof typeof STATUS_KEYS {
  if (test?.loading) return 'testing';
  if (!test?.result) return 'unknown';
  return test.result.connectivity.success && test.result.proxy?.success !== false ? 'ok' : 'failed';
}

interface ProviderRowProps {
  provider: ProviderRecord;
  preset: ProviderPreset | undefined;
  active: boolean;
  test: ProviderTestState | undefined;
  onActivate: () => void;
  onTest: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

/** One saved provider: what it is, whether it answers, and what can be done with it. */
export function ProviderRow({
  provider,
  preset,
  active,
  test,
  onActivate,
  onTest,
  onEdit,
  onDelete,
}: ProviderRowProps) {
  const t = useT();
  const format = apiFormatOf(provider);
  const status = statusOf(test);
  return (
    <li
      className={active ? 'provider-row provider-row-active' : 'provider-row'}
      data-testid={`provider-row-${provider.id}`}
    >
      <span className={`status-dot status-dot-${status}`} role="img" aria-label={t(STATUS_KEYS[status])} />
      <div className="provider-row-text">
        <div className="provider-row-title">
          <span className="provider-row-name">{provider.name}</span>
          {provider.presetId !== 'custom' && preset && <span className="chip">{preset.name}</span>}
          {format !== 'hollin' && <span className="chip">{t(FORMAT_CHIP_KEYS[format])}</span>}
          {active && <span className="badge">{t('settings.providers.default')}</span>}
        </div>
        <div className="provider-row-detail">
          {[provider.baseUrl, provider.models.main].filter(Boolean).join(' · ')}
        </div>
        {test?.result && !test.loading && (
          <TestResultLines result={test.result} testId={`provider-test-${provider.id}`} />
        )}
      </div>
      <div className="provider-row-actions">
        {!active && (
          <IconButton icon="check_circle" label={t('settings.providers.setDefault')} onClick={onActivate} />
        )}
        <IconButton
          icon={status === 'testing' ? 'progress_activity' : 'network_check'}
          iconClassName={status === 'testing' ? 'spin' : undefined}
          label={t('settings.providers.test')}
          onClick={onTest}
          disabled={status === 'testing'}
        />
        <IconButton icon="edit" label={t('settings.providers.edit')} onClick={onEdit} />
        {!active && <IconButton icon="delete" label={t('common.delete')} onClick={onDelete} />}
      </div>
    </li>
  );
}
