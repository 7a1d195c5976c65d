import { useT } from '../i18n';
import { useUiStore } from '../state/uiStore';

export function Toasts() {
  const t = useT();
  const toasts = useUiStore((ui) => ui.toasts);
  const removeToast = useUiStore((ui) => ui.removeToast);
  if (toasts.length === 0) return null;
  return (
    <div className="toasts" role="status" aria-live="polite" data-testid="toasts">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className={`toast toast-${toast.type}`}
          data-testid="toast"
          data-toast-type={toast.type}
        >
          <span className="toast-message">{toast.message}</span>
          <button
            type="button"
            className="toast-close"
            aria-label={t('common.close')}
            onClick={() => removeToast(toast.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
