import type { ReactNode } from 'react';
import { useT } from '../../i18n';

interface OfficialCardProps {
  testId: string;
  name: string;
  description: string;
  active: boolean;
  onActivate: () => void;
  /** The sign-in widget, shown only on the active card. */
  children: ReactNode;
}

/** A fixed card for an official service: a click makes it the default; the default one shows its sign-in. */
export function OfficialCard({ testId, name, description, active, onActivate, children }: OfficialCardProps) {
  const t = useT();
  return (
    <div
      className={active ? 'provider-card provider-card-active' : 'provider-card'}
      data-testid={testId}
      data-active={active}
    >
      <button
        type="button"
        className="provider-card-main"
        onClick={active ? undefined : onActivate}
        aria-pressed={active}
      >
        {/* Named by its visible text, so speech input can say what the eye reads. */}
        <span className="provider-card-text">
          <span className="provider-row-name">{name}</span>
          <span className="settings-notice">{description}</span>
          {!active && <span className="sr-only">{t('settings.providers.setDefault')}</span>}
        </span>
        {active && <span className="badge">{t('settings.providers.default')}</span>}
      </button>
      {active && (
        <>
          <hr className="provider-card-separator" />
          {children}
        </>
      )}
    </div>
  );
}
