import { useId } from 'react';
import { useT } from '../../i18n';
import { WINDOW_ERROR_KEYS, windowError, windowSummary } from './contextWindows';
import { SLOT_LABEL_KEYS } from './modelCatalog';
import { MODEL_SLOTS, type ModelSlot, type ModelSlots } from './providerTypes';

interface ContextWindowSectionProps {
  models: ModelSlots;
  windows: ModelSlots;
  fallback: string;
  open: boolean;
  onToggle: () => void;
  onWindowChange: (slot: ModelSlot, text: string) => void;
  onFallbackChange: (text: string) => void;
}

function WindowField({
  label,
  value,
  onChange,
  testId,
}: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  testId: string;
}) {
  const t = useT();
  const id = useId();
  const error = windowError(value);
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className="input"
        inputMode="numeric"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder={t('settings.providers.windowPlaceholder')}
        aria-invalid={error !== null}
        aria-describedby={error ? `${id}-error` : undefined}
        data-testid={testId}
      />
      {error && (
        <p className="form-error" id={`${id}-error`}>
          {t(WINDOW_ERROR_KEYS[error])}
        </p>
      )}
    </div>
  );
}

/** Context windows per mapped model and the fallback for unknown ones; collapsed to a summary line. */
export function ContextWindowSection(props: ContextWindowSectionProps) {
  const t = useT();
  const bodyId = useId();
  const { models, windows, fallback, open } = props;
  return (
    <section className="form-section" aria-labelledby={`${bodyId}-title`}>
      <div className="form-section-header">
        <div>
          <h4 id={`${bodyId}-title`} className="form-section-title">
            {t('settings.providers.contextTitle')}
          </h4>
          <p className="settings-notice" data-testid="context-summary">
            {windowSummary(models, windows, fallback, t)}
          </p>
        </div>
        <button
          type="button"
          className="button button-secondary button-small"
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={props.onToggle}
        >
          {open ? t('settings.providers.hideAdvanced') : t('settings.providers.advanced')}
        </button>
      </div>
      {open && (
        <div id={bodyId} className="form-grid">
          {MODEL_SLOTS.map((slot) => (
            <WindowField
              key={slot}
              label={t('settings.providers.windowFor', {
                slot: t(SLOT_LABEL_KEYS[slot]),
                model: models[slot].trim() || models.main.trim() || '—',
              })}
              value={windows[slot]}
              onChange={(text) => props.onWindowChange(slot, text)}
              testId={`provider-window-${slot}`}
            />
          ))}
          <WindowField
            label={t('settings.providers.fallbackWindow')}
            value={fallback}
            onChange={props.onFallbackChange}
            testId="provider-window-fallback"
          />
        </div>
      )}
    </section>
  );
}
