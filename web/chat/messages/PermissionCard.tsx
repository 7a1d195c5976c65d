import { useT } from '../../i18n';
import { respondToPermission } from '../../conversation/conversationStore';
import type { PermissionRequestMessage } from '../../conversation/types';

/** A tool waiting for the user's consent; only the prompt still open can be answered. */
export function PermissionCard({
  sessionId,
  message,
  open,
}: {
  sessionId: string;
  message: PermissionRequestMessage;
  open: boolean;
}) {
  const t = useT();
  return (
    <div className="status-card permission-card" data-testid="permission-card">
      <div className="status-card__title">{t('chat.permission.title', { name: message.toolName })}</div>
      {message.description && <div>{message.description}</div>}
      {open ? (
        <div className="permission-card__actions">
          <button
            type="button"
            className="button button-primary"
            onClick={() => respondToPermission(sessionId, message.requestId, true)}
          >
            {t('chat.permission.allow')}
          </button>
          <button
            type="button"
            className="button button-secondary"
            onClick={() => respondToPermission(sessionId, message.requestId, false)}
          >
            {t('chat.permission.deny')}
          </button>
        </div>
      ) : (
        <div className="muted">{t('chat.permission.answered')}</div>
      )}
    </div>
  );
}
