import { useT, type Translate } from '../../i18n';
import { formatDetails, type DiagnosticEventRecord } from './diagnosticsFormat';

function localDateTime(timestamp: string, locale: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? timestamp : date.toLocaleString(locale);
}

function severityClass(severity: string): string {
  if (severity === 'error') return 'diagnostic-severity diagnostic-severity-error';
  if (severity === 'warn') return 'diagnostic-severity diagnostic-severity-warn';
  return 'diagnostic-severity';
}

const NAMED_SEVERITIES = new Set(['error', 'warn', 'info', 'debug']);

/** A severity's name in the current language; one this version does not know shows as sent, in capitals. */
function severityText(severity: string, t: Translate): string {
  return NAMED_SEVERITIES.has(severity)
    ? t(`settings.diagnostics.severity.${severity}`)
    : severity.toUpperCase();
}

/** The latest events, newest as the server orders them, each with its details folded away. */
export function DiagnosticEventList({
  events,
  loading,
  locale,
}: {
  events: readonly DiagnosticEventRecord[];
  loading: boolean;
  locale: string;
}) {
  const t = useT();
  if (events.length === 0) {
    return (
      <p className="settings-notice" role="status">
        {loading ? t('common.loading') : t('settings.diagnostics.noEvents')}
      </p>
    );
  }
  return (
    <ul className="diagnostic-events" data-testid="diagnostic-events">
      {events.map((event) => (
        <li key={event.id} className="diagnostic-event">
          <div className="diagnostic-event-head">
            <time dateTime={event.timestamp}>{localDateTime(event.timestamp, locale)}</time>
            <span className={severityClass(event.severity)}>{severityText(event.severity, t)}</span>
            <code>{event.type}</code>
            {event.sessionId && (
              <span className="settings-notice">
                {t('settings.diagnostics.session', { id: event.sessionId })}
              </span>
            )}
          </div>
          <p className="diagnostic-event-summary">{event.summary}</p>
          {'details' in event && (
            <details className="diagnostic-event-details">
              <summary>{t('settings.diagnostics.details')}</summary>
              <pre>{formatDetails(event.details)}</pre>
            </details>
          )}
        </li>
      ))}
    </ul>
  );
}
