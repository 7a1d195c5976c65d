import { useState } from 'react';
import type { SessionSummary } from '../../api/sessions';
import { useT } from '../../i18n';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { shownTitle } from './sessionListStore';

const TITLES_LISTED = 5;

/** Batch mode footer: the selection count, delete with confirmation, and leaving the mode. */
export function BatchBar({
  selected,
  onDelete,
  onExit,
}: {
  selected: SessionSummary[];
  onDelete: () => void;
  onExit: () => void;
}) {
  const t = useT();
  const [confirming, setConfirming] = useState(false);
  const count = selected.length;
  return (
    <div className="batch-bar" data-testid="batch-bar">
      <span className="batch-bar-count" aria-live="polite">
        {t('sidebar.batchSelectedCount', { count })}
      </span>
      <button
        type="button"
        className="button button-small button-danger"
        disabled={count === 0}
        onClick={() => setConfirming(true)}
        data-testid="batch-delete"
      >
        {t('sidebar.deleteSelected', { count })}
      </button>
      <button type="button" className="button button-small button-secondary" onClick={onExit}>
        {t('sidebar.batchExit')}
      </button>
      {confirming && (
        <ConfirmDialog
          title={t('common.delete')}
          confirmLabel={t('common.delete')}
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            onDelete();
          }}
          testId="batch-delete-dialog"
        >
          <p>{t('sidebar.batchDeleteConfirm', { count })}</p>
          <ul className="batch-delete-titles">
            {selected.slice(0, TITLES_LISTED).map((session) => (
              <li key={session.id}>{shownTitle(session, t('session.untitled'))}</li>
            ))}
          </ul>
          {count > TITLES_LISTED && <p>{t('sidebar.batchDeleteMore', { count: count - TITLES_LISTED })}</p>}
        </ConfirmDialog>
      )}
    </div>
  );
}
