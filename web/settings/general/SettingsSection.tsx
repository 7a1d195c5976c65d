import { useId, type ReactNode } from 'react';

/** One titled block of a settings screen; the title names it for screen readers. */
export function SettingsSection({
  title,
  description,
  children,
  testId,
}: {
  title: string;
  description?: ReactNode;
  children: ReactNode;
  testId?: string;
}) {
  const headingId = useId();
  return (
    <section className="settings-section" aria-labelledby={headingId} data-testid={testId}>
      <h4 id={headingId} className="settings-section-title">
        {title}
      </h4>
      {description && <p className="settings-notice settings-section-description">{description}</p>}
      {children}
    </section>
  );
}

export interface Choice<T extends string> {
  value: T;
  label: string;
  description?: string;
}

/** A row of buttons of which one is the current choice (pressed). */
export function ChoiceButtons<T extends string>({
  label,
  choices,
  value,
  onChoose,
  disabled = false,
  showCurrent = true,
}: {
  label: string;
  choices: readonly Choice<T>[];
  value: T | null;
  onChoose: (value: T) => void;
  disabled?: boolean;
  /** False shows no choice as current (a choice that is locked elsewhere). */
  showCurrent?: boolean;
}) {
  return (
    <div className="choice-buttons" role="group" aria-label={label}>
      {choices.map((choice) => {
        const current = showCurrent && choice.value === value;
        return (
          <button
            key={choice.value}
            type="button"
            className={current ? 'choice-button choice-button-current' : 'choice-button'}
            aria-pressed={current}
            disabled={disabled}
            onClick={() => onChoose(choice.value)}
          >
            <span className="choice-button-label">{choice.label}</span>
            {choice.description && <span className="settings-notice">{choice.description}</span>}
          </button>
        );
      })}
    </div>
  );
}

/** A labelled on/off switch with its hint. */
export function SwitchRow({
  label,
  hint,
  checked,
  onChange,
  testId,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  testId?: string;
}) {
  const hintId = useId();
  return (
    <label className="switch-row">
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
        aria-describedby={hint ? hintId : undefined}
        data-testid={testId}
      />
      <span className="switch-row-text">
        <span className="switch-row-label">{label}</span>
        {hint && (
          <span className="settings-notice" id={hintId}>
            {hint}
          </span>
        )}
      </span>
    </label>
  );
}

/** An error line under a section, announced when it appears. */
export function InlineError({ message }: { message: string | null }) {
  if (!message) return null;
  return (
    <p className="settings-error" role="alert">
      {message}
    </p>
  );
}
