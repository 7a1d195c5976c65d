import { useCallback, useEffect, useId, useState } from 'react';
import { ApiError } from '../api/errors';
import { useT } from '../i18n';
import { Icon } from '../ui/Icon';
import { approveProjectSettings, fetchProjectSettings, type ProjectSettingsReview } from './projectSettings';

/**
 * The allow rules a project's shared settings file asks for. They come with the
 * repository, so they wait until the user trusts that exact file; nothing shows
 * when the file asks for none.
 */
export function ProjectRulesNotice({ sessionId }: { sessionId: string }) {
  const t = useT();
  const headingId = useId();
  const [review, setReview] = useState<ProjectSettingsReview | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(
    () =>
      fetchProjectSettings(sessionId).then(setReview, () => {
        setReview(null);
      }),
    [sessionId],
  );

  useEffect(() => {
    setReview(null);
    setError(null);
    void load();
  }, [load]);

  if (!review || review.allow.length === 0) return null;

  const trust = async () => {
    if (!review.sha256) return;
    setBusy(true);
    setError(null);
    try {
      setReview(await approveProjectSettings(sessionId, review.sha256));
    } catch (caught) {
      if (caught instanceof ApiError && caught.status === 409) {
        setError(t('settings.permissions.project.changed'));
        await load();
      } else {
        setError(t('settings.permissions.project.failed', { message: (caught as Error).message }));
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <section
      className={review.approved ? 'project-rules' : 'project-rules project-rules-pending'}
      aria-labelledby={headingId}
    >
      <h4 id={headingId}>
        <Icon name={review.approved ? 'verified' : 'policy'} /> {t('settings.permissions.project.title')}
      </h4>
      <p className="settings-notice">
        {t('settings.permissions.project.asks')} <code>{review.file}</code>
      </p>
      <ul className="project-rules-list">
        {review.allow.map((rule) => (
          <li key={rule}>
            <code>{rule}</code>
          </li>
        ))}
      </ul>
      {review.approved ? (
        <p className="settings-notice" role="status">
          {t('settings.permissions.project.trusted')}
        </p>
      ) : (
        <>
          <p className="settings-notice">{t('settings.permissions.project.pending')}</p>
          <button
            type="button"
            className="button button-primary button-small"
            disabled={busy}
            onClick={() => void trust()}
          >
            {t('settings.permissions.project.trust')}
          </button>
        </>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
