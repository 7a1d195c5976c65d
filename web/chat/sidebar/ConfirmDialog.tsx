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
}: {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
}) {
  const t = useT();
  return (
    <Dialog title={title} onClose={onCancel} testId={testId} width={420}>
      {children}
      <div className="button-row">
        <button type="button" className="button button-secondary" onClick={onCancel} autoFocus>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="button button-danger"
          onClick={onConfirm}
          data-testid="confirm-button"
        >
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
