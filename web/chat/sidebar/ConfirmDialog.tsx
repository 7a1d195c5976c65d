import type { ReactNode } from 'react';
import { useT } from '../../i18n';
import { Dialog } from '../../layout/Dialog';

/** A yes/no question before something that cannot be undone. */
export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  onConfirm,
  onCancel,
  testId,
  busy = false,
}: {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
  /** While the action runs both buttons are disabled; the owner also ignores `onCancel` then. */
  busy?: boolean;
}) {
  const t = useT();
  return (
    <Dialog title={title} onClose={onCancel} testId={testId} width={420}>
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
          data-testid="confirm-button"
        >
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
