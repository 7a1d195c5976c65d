import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { displayPath } from './diffLines';
import { dismissRewindOutcome, useRewindOutcome } from './rewindOutcome';
import './changes.css';

function FileList({ files, workDir, testId }: { files: string[]; workDir: string | null; testId: string }) {
  return (
    <ul className="rewind-outcome__files" data-testid={testId}>
      {files.map((path) => (
        <li key={path}>{displayPath(path, workDir) || '.'}</li>
      ))}
    </ul>
  );
}

/** Files a rewind did not restore, shown where the undone turn's change card was. */
export function RewindOutcomeNotice({ sessionId }: { sessionId: string }) {
  const t = useT();
  const outcome = useRewindOutcome(sessionId);
  if (!outcome) return null;
  return (
    <section
      className="change-card rewind-outcome"
      role="status"
      aria-label={t('chat.rewindOutcome.title')}
      data-testid="rewind-outcome"
    >
      <div className="change-card__header">
        <Icon name="info" />
        <span className="change-card__title">{t('chat.rewindOutcome.title')}</span>
        <button
          type="button"
          className="icon-button"
          aria-label={t('chat.rewindOutcome.dismiss')}
          title={t('chat.rewindOutcome.dismiss')}
          onClick={() => dismissRewindOutcome(sessionId)}
        >
          <Icon name="close" />
        </button>
      </div>
      {outcome.kept.length > 0 && (
        <div className="change-card__kept">
          <p>{t('chat.rewindOutcome.kept', { count: outcome.kept.length })}</p>
          <FileList files={outcome.kept} workDir={outcome.workDir} testId="rewind-kept-files" />
        </div>
      )}
      {outcome.failed.length > 0 && (
        <div className="change-card__error">
          <p>{t('chat.rewindOutcome.failed', { count: outcome.failed.length })}</p>
          <FileList files={outcome.failed} workDir={outcome.workDir} testId="rewind-failed-files" />
        </div>
      )}
    </section>
  );
}
