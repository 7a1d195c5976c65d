import { apiClient } from '../../api/client';
import { useT } from '../../i18n';
import { Dialog } from '../../layout/Dialog';
import { respondToComputerUsePermission } from '../../conversation/conversationStore';
import { approval, readComputerUseRequest, refusal } from './computerUse';

/** The agent asks to control apps on this computer; closing the dialog refuses. */
export function ComputerUseDialog({
  sessionId,
  requestId,
  request: raw,
}: {
  sessionId: string;
  requestId: string;
  request: Record<string, unknown>;
}) {
  const t = useT();
  const request = readComputerUseRequest(raw);
  const deny = () => respondToComputerUsePermission(sessionId, requestId, { ...refusal() });
  const allow = () => respondToComputerUsePermission(sessionId, requestId, { ...approval(request) });
  const openPane = (pane: string) => void apiClient.post('/api/computer-use/open-settings', { pane }).catch(() => {});

  if (request.tccState) {
    const rows: [string, boolean | undefined, string][] = [
      [t('computerUseApproval.accessibility'), request.tccState.accessibility, 'Privacy_Accessibility'],
      [t('computerUseApproval.screenRecording'), request.tccState.screenRecording, 'Privacy_ScreenCapture'],
    ];
    return (
      <Dialog title={t('computerUseApproval.tccTitle')} onClose={deny} width={640} testId="computer-use-dialog">
        <p>{t('computerUseApproval.tccHint')}</p>
        <ul className="inspector-list">
          {rows.map(([label, granted, pane]) => (
            <li key={pane}>
              <strong>{label}</strong>{' '}
              <span className={granted ? 'chip chip--success' : 'chip chip--error'}>
                {granted ? t('computerUseApproval.granted') : t('computerUseApproval.notGranted')}
              </span>{' '}
              {!granted && (
                <button type="button" className="link-button" onClick={() => openPane(pane)}>
                  {t('computerUseApproval.openSettings')}
                </button>
              )}
            </li>
          ))}
        </ul>
        <p className="muted">{t('computerUseApproval.tryAgainHint')}</p>
        <div className="button-row">
          <button type="button" className="button button-secondary" onClick={deny}>
            {t('computerUseApproval.deny')}
          </button>
          <button type="button" className="button button-primary" onClick={deny}>
            {t('computerUseApproval.tryAgain')}
          </button>
        </div>
      </Dialog>
    );
  }

  const flags = Object.entries(request.requestedFlags)
    .filter(([, on]) => on)
    .map(([name]) => name);
  const hidden = request.willHide?.length ?? 0;
  return (
    <Dialog title={t('computerUseApproval.title')} onClose={deny} width={640} testId="computer-use-dialog">
      {request.reason && (
        <>
          <h3 className="inspector-heading">{t('computerUseApproval.why')}</h3>
          <p>{request.reason}</p>
        </>
      )}
      <ul className="inspector-list">
        {request.apps.map((app) => (
          <li key={app.requestedName}>
            <strong>{app.resolved?.displayName ?? app.requestedName}</strong>{' '}
            <span className="muted">{app.resolved?.bundleId ?? t('computerUseApproval.notInstalled')}</span>{' '}
            {app.proposedTier && <span className="chip">{app.proposedTier}</span>}
            {!app.resolved && <div className="muted">{t('computerUseApproval.notInstalled')}</div>}
            {app.alreadyGranted && <div className="muted">{t('computerUseApproval.alreadyGranted')}</div>}
            {app.isSentinel && <div className="text-error">{t('computerUseApproval.sentinel')}</div>}
          </li>
        ))}
      </ul>
      {flags.length > 0 && (
        <p>
          <strong>{t('computerUseApproval.alsoRequested')}</strong>: {flags.join(', ')}
        </p>
      )}
      {hidden > 0 && (
        <p className="muted">
          {request.autoUnhideEnabled
            ? t('computerUseApproval.willHideRestore', { count: hidden })
            : t('computerUseApproval.willHide', { count: hidden })}
        </p>
      )}
      <div className="button-row">
        <button type="button" className="button button-secondary" onClick={deny} data-testid="computer-use-deny">
          {t('computerUseApproval.deny')}
        </button>
        <button type="button" className="button button-primary" onClick={allow} data-testid="computer-use-allow">
          {t('computerUseApproval.allowSession')}
        </button>
      </div>
    </Dialog>
  );
}
