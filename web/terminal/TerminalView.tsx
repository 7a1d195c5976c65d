import { useEffect, useReducer, useRef, useState } from 'react';
import { isDesktopRuntime } from '../api/desktop';
import { useT } from '../i18n';
import { Icon } from '../ui/Icon';
import { IconButton } from '../ui/IconButton';
import { scrollableAncestorFor } from './wheelScroll';
import {
  attachRuntime,
  clearRuntime,
  disposeRuntime,
  fitRuntime,
  getRuntime,
  nextRuntimeId,
  startRuntime,
  subscribeRuntime,
  type TerminalStatus,
} from './terminalRuntime';
import { TerminalPreferences } from './TerminalPreferences';
import './terminal.css';

export interface TerminalViewProps {
  active?: boolean;
  cwd?: string | null;
  runtimeId?: string;
  preserveOnUnmount?: boolean;
  showPreferences?: boolean;
}

const STATUS_TONE: Record<TerminalStatus, string> = {
  idle: 'grey',
  starting: 'amber',
  running: 'green',
  exited: 'grey',
  error: 'red',
  unavailable: 'grey',
};

/** An interactive shell of this machine, bound to one terminal runtime. */
export function TerminalView({
  active = true,
  cwd = null,
  runtimeId,
  preserveOnUnmount = false,
  showPreferences = false,
}: TerminalViewProps) {
  const t = useT();
  const [id] = useState(() => runtimeId ?? nextRuntimeId());
  const runtime = getRuntime(id);
  const hostRef = useRef<HTMLDivElement>(null);
  const [, rerender] = useReducer((count: number) => count + 1, 0);
  const desktop = isDesktopRuntime();

  useEffect(() => subscribeRuntime(runtime, rerender), [runtime]);

  // First display: show the runtime's widget if it has one, else start a shell.
  useEffect(() => {
    const host = hostRef.current;
    if (!host || !desktop) return;
    if (!attachRuntime(runtime, host) && runtime.status !== 'starting') void startRuntime(runtime, host, cwd);
    return () => {
      if (!preserveOnUnmount) disposeRuntime(id);
    };
    // Bound once per runtime; later prop changes do not restart the shell.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runtime]);

  // The widget follows its host's size.
  useEffect(() => {
    const host = hostRef.current;
    if (!host || !desktop) return;
    const observer = new ResizeObserver(() => fitRuntime(runtime));
    observer.observe(host);
    return () => observer.disconnect();
  }, [runtime, desktop]);

  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => fitRuntime(runtime));
    return () => cancelAnimationFrame(frame);
  }, [active, runtime]);

  // Native listener: React's wheel listeners are passive and could not keep the widget from scrolling.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const onWheel = (event: WheelEvent) => {
      if (host.contains(document.activeElement)) return;
      // Without the keyboard focus the wheel scrolls the page around the terminal, not its history.
      const target = scrollableAncestorFor(host, event.deltaY);
      if (!target) return;
      event.preventDefault();
      event.stopPropagation();
      target.scrollBy({ top: event.deltaY });
    };
    host.addEventListener('wheel', onWheel, { capture: true, passive: false });
    return () => host.removeEventListener('wheel', onWheel, { capture: true });
  }, [desktop]);

  const restart = () => {
    if (hostRef.current) void startRuntime(runtime, hostRef.current, cwd);
  };

  return (
    <section
      className="terminal-panel"
      aria-label={t('settings.terminal.title')}
      data-terminal-status={runtime.status}
    >
      <div className="terminal-toolbar">
        <span className="terminal-dots" aria-hidden="true">
          <span />
          <span />
          <span />
        </span>
        <h3 className="terminal-title">{t('settings.terminal.title')}</h3>
        <IconButton
          icon="help"
          label={t('settings.terminal.description')}
          className="icon-button terminal-help"
        />
        <span className="terminal-status" role="status" data-testid="terminal-status">
          <span
            className={`terminal-status-dot terminal-status-${STATUS_TONE[runtime.status]}`}
            aria-hidden="true"
          />
          {t(`settings.terminal.status.${runtime.status}`)}
        </span>
        {runtime.shellInfo && (
          <span
            className="terminal-shell-info"
            title={`${runtime.shellInfo.shell} / ${runtime.shellInfo.cwd}`}
          >
            {runtime.shellInfo.shell} / {runtime.shellInfo.cwd}
          </span>
        )}
        <span className="terminal-toolbar-actions">
          <button
            type="button"
            className="button button-secondary button-small"
            disabled={!runtime.terminal}
            onClick={() => clearRuntime(runtime)}
          >
            <Icon name="mop" />
            {t('settings.terminal.clear')}
          </button>
          <button
            type="button"
            className="button button-secondary button-small"
            disabled={!desktop}
            onClick={restart}
          >
            <Icon name="restart_alt" />
            {t('settings.terminal.restart')}
          </button>
        </span>
      </div>
      {runtime.error && (
        <p className="terminal-error" role="alert">
          {runtime.error}
        </p>
      )}
      {desktop ? (
        <div className="terminal-host" ref={hostRef} data-testid="terminal-host" data-runtime-id={id} />
      ) : (
        <div className="terminal-unavailable" data-testid="terminal-unavailable">
          <Icon name="desktop_windows" />
          <strong>{t('settings.terminal.unavailableTitle')}</strong>
          <p className="settings-notice">{t('settings.terminal.unavailableBody')}</p>
        </div>
      )}
      {showPreferences && desktop && <TerminalPreferences />}
    </section>
  );
}
