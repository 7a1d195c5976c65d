import { useId } from 'react';
import { useT } from '../../i18n';
import { IconButton } from '../../ui/IconButton';
import { openExternalLink } from '../../chat/messages/markdown/safeLinks';
import type { ProviderPreset } from './providerTypes';

interface ApiKeyFieldProps {
  value: string;
  onChange: (value: string) => void;
  visible: boolean;
  onToggleVisible: () => void;
  required: boolean;
  preset: ProviderPreset;
}

/** The credential, hidden by default; the same switch also masks it in the settings editor. */
export function ApiKeyField({
  value,
  onChange,
  visible,
  onToggleVisible,
  required,
  preset,
}: ApiKeyFieldProps) {
  const t = useT();
  const inputId = useId();
  const promoId = useId();
  const keyUrl = preset.apiKeyUrl;
  return (
    <div className="field">
      <label className="field-label" htmlFor={inputId}>
        {t('settings.providers.apiKey')}
        {required && (
          <span className="required-mark" aria-hidden="true">
            {' *'}
          </span>
        )}
      </label>
      <div className="input-with-actions">
        <input
          id={inputId}
          className="input"
          type={visible ? 'text' : 'password'}
          value={value}
          onChange={(event) => onChange(event.target.value)}
          placeholder="sk-..."
          autoComplete="off"
          spellCheck={false}
          required={required}
          aria-describedby={preset.promoText ? promoId : undefined}
          data-testid="provider-api-key"
        />
        <IconButton
          icon={visible ? 'visibility_off' : 'visibility'}
          label={visible ? t('settings.providers.hideApiKey') : t('settings.providers.showApiKey')}
          aria-pressed={visible}
          onClick={onToggleVisible}
        />
        {keyUrl && (
          <button
            type="button"
            className="button button-secondary button-small"
            onClick={() => openExternalLink(keyUrl)}
          >
            {t('settings.providers.getApiKey')}
          </button>
        )}
      </div>
      {preset.promoText &&
        (keyUrl ? (
          <button
            type="button"
            id={promoId}
            className="link-button promo-text"
            onClick={() => openExternalLink(keyUrl)}
          >
            {preset.promoText}
          </button>
        ) : (
          <p id={promoId} className="promo-text">
            {preset.promoText}
          </p>
        ))}
    </div>
  );
}
