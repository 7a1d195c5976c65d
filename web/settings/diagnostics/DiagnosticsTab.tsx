import { useEffect, useState } from 'react';
import { isDesktopRuntime } from '../../api/desktop';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { useLocale, useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { DoctorPanel } from '../DoctorPanel';
import { DiagnosticEventList } from './DiagnosticEventList';
import { formatBytes, type DiagnosticsStatus } from './diagnosticsFormat';
import {
  clearDiagnostics,
  copyErrorSummary,
  exportDiagnosticsBundle,
  loadDiagnostics,
  openLogDirectory,
  resetDiagnostics,
  useDiagnosticsStore,
} from './diagnosticsStore';
import './diagnostics.css';

const key = (name: string) => `settings.diagnostics.${name}`;
const NOT_LOADED = '-';

/** Whether a path lies inside a folder, whichever separator the server's system uses. */
function isInside(path: string, folder: string): boolean {
  const normalize = (value: string) => value.replace(/\\/g, '/').replace(/\/+$/, '');
  return normalize(path).startsWith(`${normalize(folder)}/`);
}

/** A small button with an icon that turns while its action runs (and is disabled meanwhile). */
function ActionButton({
  icon,
  label,
  onClick,
  busy = false,
  danger = false,
}: {
  icon: string;
  label: string;
  onClick: () => unknown;
  busy?: boolean;
  danger?: boolean;
}) {
  return (
    <button
      type="button"
      className={`button ${danger ? 'button-danger' : 'button-secondary'} button-small`}
      onClick={() => void onClick()}
      disabled={busy}
      aria-busy={busy}
    >
      <Icon name={icon} className={busy && !danger ? 'spin' : undefined} />
      {label}
    </button>
  );
}

function StatusCards({ status, locale }: { status: DiagnosticsStatus | null; locale: string }) {
  const t = useT();
  const shown = (value: number | null | undefined, format: (value: number) => string = String) =>
    value === null || value === undefined ? NOT_LOADED : format(value);
  const size = (bytes: number) => formatBytes(bytes, locale);
  const retention =
    status && status.retentionDays !== null && status.maxBytes !== null
      ? t(key('retentionValue'), { days: status.retentionDays, size: size(status.maxBytes) })
      : NOT_LOADED;
  const cards: [string, string][] = [
    [t(key('logSize')), shown(status?.totalBytes, size)],
    [t(key('events')), shown(status?.eventCount)],
    [t(key('warnings24h')), shown(status?.recentErrorCount)],
    [t(key('retention')), retention],
  ];
  return (
    <dl className="diagnostics-cards" data-testid="diagnostics-cards">
      {cards.map(([label, value]) => (
        <div key={label} className="diagnostics-card">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** The server's diagnostic log: its figures, the latest events, export, copy, clear, and the Doctor. */
export function DiagnosticsTab() {
  const t = useT();
  const locale = useLocale() === 'zh' ? 'zh-CN' : 'en-US';
  const { status, events, loading, exporting, clearing, exported } = useDiagnosticsStore();
  const [confirmingClear, setConfirmingClear] = useState(false);

  useEffect(() => {
    resetDiagnostics();
    void loadDiagnostics();
  }, []);

  const logDir = status?.logDir ?? null;
  const canReveal = isDesktopRuntime() && !!exported && !!logDir && isInside(exported.path, logDir);

  return (
    <div className="diagnostics-tab" data-testid="diagnostics-tab">
      <header className="diagnostics-header">
        <div>
          <h3 className="diagnostics-title">{t(key('title'))}</h3>
          <p className="settings-notice">{t(key('description'))}</p>
        </div>
        <ActionButton icon="refresh" label={t(key('refresh'))} busy={loading} onClick={loadDiagnostics} />
      </header>

      <StatusCards status={status} locale={locale} />

      <DoctorPanel />

      <div className="diagnostics-log-dir">
        <span className="diagnostics-label">{t(key('logDirectory'))}</span>
        <code className="diagnostics-path" data-testid="diagnostics-log-dir">
          {logDir ?? NOT_LOADED}
        </code>
        <ActionButton icon="folder_open" label={t(key('open'))} onClick={openLogDirectory} />
      </div>

      <div className="button-row diagnostics-actions">
        <ActionButton
          icon="archive"
          label={t(key('export'))}
          busy={exporting}
          onClick={exportDiagnosticsBundle}
        />
        <ActionButton icon="content_copy" label={t(key('copySummary'))} onClick={copyErrorSummary} />
        <ActionButton
          icon="delete"
          label={t(key('clear'))}
          danger
          busy={clearing}
          onClick={() => setConfirmingClear(true)}
        />
        {exported && (
          <span className="diagnostics-exported" data-testid="diagnostics-exported">
            <span className="visually-hidden">{t(key('exportedBundle'))}: </span>
            <code className="diagnostics-path">{exported.path}</code>
            {canReveal && (
              <button type="button" className="link-button" onClick={() => void openLogDirectory()}>
                {t(key('showInFolder'))}
              </button>
            )}
          </span>
        )}
      </div>

      <section className="diagnostics-events" aria-labelledby="diagnostics-events-title">
        <h4 id="diagnostics-events-title" className="settings-section-title">
          {t(key('recentEvents'))}
        </h4>
        <p className="settings-notice">{t(key('sanitizedNote'))}</p>
        <DiagnosticEventList events={events} loading={loading} locale={locale} />
      </section>

      {confirmingClear && (
        <ConfirmDialog
          title={t(key('clear'))}
          confirmLabel={t(key('clear'))}
          busy={clearing}
          onCancel={() => !clearing && setConfirmingClear(false)}
          onConfirm={() => {
            void clearDiagnostics().finally(() => setConfirmingClear(false));
          }}
          testId="diagnostics-clear-confirm"
        >
          <p>{t(key('clearConfirm'))}</p>
        </ConfirmDialog>
      )}
    </div>
  );
}
