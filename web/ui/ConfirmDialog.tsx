import type { ReactNode } from 'react';
import { useT } from '../i18n';
import { Dialog } from '../layout/Dialog';

/** A yes/no question before something that cannot be undone. */
export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  onConfirm,
  onCancel,
  testId,
  confirmTestId = 'confirm-button',
  width = 420,
  busy = false,
}: {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
  confirmTestId?: string;
  width?: number;
  /** While the action runs both buttons are disabled and the dialog cannot be dismissed. */
  busy?: boolean;
}) {
  const t = useT();
  return (
    <Dialog
      title={title}
      onClose={() => !busy && onCancel()}
      closeOnBackdrop={!busy}
      testId={testId}
      width={width}
    >
      {children}
      <div className="button-row">
        <button
          type="button"
          className="button button-secondary"
          onClick={onCancel}
          disabled={busy}
          autoFocus
        >
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="button button-danger"
          onClick={onConfirm}
          disabled={busy}
          data-testid={confirmTestId}
        >
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
