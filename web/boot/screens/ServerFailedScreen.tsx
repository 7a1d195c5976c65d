import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { DoctorPanel } from '../../settings/DoctorPanel';
import { showToast } from '../../state/uiStore';
import { copyText } from '../../ui/clipboard';
import { reloadPage } from '../reloadPage';
import { splitServerFailure } from '../serverFailure';

const COPIED_LABEL_MS = 1600;

export function ServerFailedScreen({ errorText }: { errorText: string }) {
  const t = useT();
  const { message, logs, diagnostics } = splitServerFailure(errorText);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => clearTimeout(timer.current ?? undefined), []);

  const copy = async () => {
    if (!(await copyText(diagnostics))) {
      showToast('error', t('common.copyFailed'));
      return;
    }
    setCopied(true);
    clearTimeout(timer.current ?? undefined);
    timer.current = setTimeout(() => setCopied(false), COPIED_LABEL_MS);
  };

  return (
    <main className="screen screen-centered" data-testid="screen-server-failed">
      <div className="screen-panel screen-panel-wide">
        <h1 className="screen-title">{t('app.serverFailed')}</h1>
        <p className="screen-text">{t('app.serverFailedHint')}</p>
        <section className="diagnostic-box" data-testid="server-failed-message">
          <h2 className="diagnostic-box-title">{t('app.startupError')}</h2>
          <pre className="diagnostic-box-body">{message}</pre>
        </section>
        {logs !== '' && (
          <section className="diagnostic-box" data-testid="server-failed-logs">
            <h2 className="diagnostic-box-title">{t('app.serverLogs')}</h2>
            <pre className="diagnostic-box-body diagnostic-box-logs">{logs}</pre>
          </section>
        )}
        <div className="button-row">
          <button
            type="button"
            className="button button-primary"
            onClick={copy}
            data-testid="copy-diagnostics"
          >
            {copied ? t('app.copiedDiagnostics') : t('app.copyDiagnostics')}
          </button>
          <button type="button" className="button button-secondary" onClick={reloadPage} data-testid="retry">
            {t('common.retry')}
          </button>
        </div>
        <DoctorPanel compact />
      </div>
    </main>
  );
}
