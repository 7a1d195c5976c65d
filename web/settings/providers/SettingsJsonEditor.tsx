import { useId } from 'react';
import { useT } from '../../i18n';

interface SettingsJsonEditorProps {
  text: string;
  error: string | null;
  onChange: (text: string) => void;
  onBlur: () => void;
}

/** The agent settings file as it will be written on save, editable by hand. */
export function SettingsJsonEditor({ text, error, onChange, onBlur }: SettingsJsonEditorProps) {
  const t = useT();
  const id = useId();
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {t('settings.providers.settingsJson')}
      </label>
      <textarea
        id={id}
        className="input json-editor"
        value={text}
        onChange={(event) => onChange(event.target.value)}
        onBlur={onBlur}
        spellCheck={false}
        rows={14}
        aria-invalid={error !== null}
        aria-describedby={`${id}-note${error ? ` ${id}-error` : ''}`}
        data-testid="provider-settings-json"
      />
      {error && (
        <p className="form-error" id={`${id}-error`} role="alert">
          {t('settings.providers.jsonError', { error })}
        </p>
      )}
      <p className="settings-notice" id={`${id}-note`}>
        {t('settings.providers.jsonNote')}
      </p>
    </div>
  );
}
