import { useEffect, type ReactNode } from 'react';
import { useT } from '../i18n';
import { Icon } from '../ui/Icon';

/** A dialog over a backdrop: closes with Escape or a click on the backdrop. */
export function Dialog({
  title,
  onClose,
  children,
  testId,
  width = 720,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  testId?: string;
  width?: number;
}) {
  const t = useT();
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [onClose]);
  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid={testId}
        style={{ width }}
      >
        <header className="dialog-header">
          <h2 className="dialog-title">{title}</h2>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div className="dialog-body">{children}</div>
      </div>
    </div>
  );
}
