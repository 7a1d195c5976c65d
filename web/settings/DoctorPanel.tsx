import { useId, useState } from 'react';
import { errorMessage } from '../api/errors';
import { useT, type Translate } from '../i18n';
import { showToast } from '../state/uiStore';
import { Icon } from '../ui/Icon';
import { runDoctor, type DoctorResult } from './doctor';

function summaryLine(t: Translate, result: DoctorResult): string {
  const cleared = t('settings.doctor.cleared', { count: result.local.removedKeys.length });
  const failed = result.local.failedKeys.length;
  const detail =
    failed > 0
      ? t('settings.doctor.keysFailed', { count: failed })
      : result.server
        ? t('settings.doctor.serverRan')
        : t('settings.doctor.serverUnavailable');
  return `${cleared} ${detail}`;
}

/** Safe one-click repair of the front end's own UI state (and the server's, when it answers). */
export function DoctorPanel({ compact = false }: { compact?: boolean }) {
  const t = useT();
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<DoctorResult | null>(null);
  const headingId = useId();

  const run = async () => {
    setRunning(true);
    try {
      const outcome = await runDoctor();
      setResult(outcome);
      const failed = outcome.local.failedKeys.length;
      if (failed > 0) showToast('warning', t('settings.doctor.completedWithIssues', { count: failed }));
      else showToast('success', t('settings.doctor.completed'));
    } catch (error) {
      showToast('error', errorMessage(error) || t('settings.doctor.failed'));
    } finally {
      setRunning(false);
    }
  };

  return (
    <section
      className={compact ? 'doctor doctor-compact' : 'doctor'}
      aria-labelledby={headingId}
      data-testid="doctor-panel"
    >
      <div className="doctor-heading">
        <Icon name="healing" />
        <strong id={headingId}>{t('settings.doctor.title')}</strong>
      </div>
      <p className="doctor-text">{t('settings.doctor.description')}</p>
      <p className="doctor-text">{t('settings.doctor.scope')}</p>
      <p className="doctor-note">{t('settings.doctorSafeKeys')}</p>
      <button
        type="button"
        className="button button-secondary button-small"
        onClick={run}
        disabled={running}
        aria-busy={running}
        data-testid="doctor-run"
      >
        <Icon name="build" className={running ? 'spin' : undefined} />
        {t('settings.doctor.run')}
      </button>
      {result && (
        <p className="doctor-result" data-testid="doctor-result">
          {summaryLine(t, result)}
        </p>
      )}
    </section>
  );
}
