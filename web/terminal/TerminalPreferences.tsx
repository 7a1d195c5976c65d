import { useEffect, useId, useRef, useState } from 'react';
import { openDialog, type OpenDialogOptions } from '../api/desktop';
import { errorMessage } from '../api/errors';
import { useT } from '../i18n';
import { useSettingsStore } from '../settings/settingsStore';
import type { StartupShell } from '../settings/userSettings';
import { IconButton } from '../ui/IconButton';
import { isWindowsPlatform, STARTUP_SHELLS, validateShellChoice } from './shellPreferences';
import { getTerminalBashPath, setTerminalBashPath } from './terminalCommands';

const SHELL_SAVED_MS = 2500;
const BASH_SAVED_MS = 2000;

/** Shows a message for a while; a newer one replaces it and restarts the clock. */
function useTransientMessage(): [string | null, (text: string | null, ms?: number) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (text: string | null, ms?: number) => {
    clearTimeout(timer.current);
    setMessage(text);
    if (text !== null && ms !== undefined) timer.current = setTimeout(() => setMessage(null), ms);
  };
  return [message, show];
}

/** Start-up shell and Bash program of Windows hosts; other systems start the user's login shell. */
export function TerminalPreferences() {
  if (!isWindowsPlatform()) return null;
  return (
    <div className="terminal-preferences">
      <StartupShellPreference />
      <BashPathPreference />
    </div>
  );
}

function StartupShellPreference() {
  const t = useT();
  const headingId = useId();
  const stored = useSettingsStore((settings) => settings.desktopTerminal);
  const setDesktopTerminal = useSettingsStore((settings) => settings.setDesktopTerminal);
  const [shell, setShell] = useState<StartupShell>(stored.startupShell);
  const [path, setPath] = useState(stored.customShellPath);
  const [message, showMessage] = useTransientMessage();
  const [saving, setSaving] = useState(false);

  const save = async () => {
    const checked = validateShellChoice(shell, path);
    if (!checked.ok) {
      showMessage(t(`settings.terminal.shell.${checked.problem}`));
      return;
    }
    setSaving(true);
    try {
      await setDesktopTerminal(checked.value);
      showMessage(t('settings.terminal.shell.saved'), SHELL_SAVED_MS);
    } catch (error) {
      showMessage(errorMessage(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="terminal-preference" aria-labelledby={headingId}>
      <h4 id={headingId}>{t('settings.terminal.shell.title')}</h4>
      <div role="radiogroup" aria-labelledby={headingId} className="terminal-shell-options">
        {STARTUP_SHELLS.map((option) => (
          <label key={option} className="terminal-shell-option">
            <input
              type="radio"
              name={`${headingId}-shell`}
              checked={shell === option}
              onChange={() => setShell(option)}
            />
            <span>
              <strong>{t(`settings.terminal.shell.${option}`)}</strong>
              <span className="settings-notice"> {t(`settings.terminal.shell.${option}Hint`)}</span>
            </span>
          </label>
        ))}
      </div>
      {shell === 'custom' && (
        <input
          className="input"
          aria-label={t('settings.terminal.shell.custom')}
          placeholder="C:\Program Files\PowerShell\7\pwsh.exe"
          value={path}
          onChange={(event) => setPath(event.target.value)}
        />
      )}
      <div className="button-row">
        <button type="button" className="button button-primary button-small" disabled={saving} onClick={save}>
          {t('settings.terminal.shell.save')}
        </button>
        {message && <span role="status">{message}</span>}
      </div>
    </section>
  );
}

function BashPathPreference() {
  const t = useT();
  const fieldId = useId();
  const [path, setPath] = useState('');
  const [stored, setStored] = useState<string | null>(null);
  const [message, showMessage] = useTransientMessage();

  useEffect(() => {
    getTerminalBashPath()
      .then((value) => {
        setStored(value);
        setPath(value ?? '');
      })
      .catch(() => {});
  }, []);

  const send = async (value: string | null) => {
    try {
      await setTerminalBashPath(value);
      setStored(value);
      setPath(value ?? '');
      showMessage(t('settings.terminal.bash.saved'), BASH_SAVED_MS);
    } catch {
      showMessage(t('settings.terminal.bash.invalid'));
    }
  };

  const browse = async () => {
    const options: OpenDialogOptions & { filters: { name: string; extensions: string[] }[] } = {
      title: t('settings.terminal.bash.pickerTitle'),
      filters: [
        { name: t('settings.terminal.bash.pickerFilter'), extensions: ['exe', '', 'bat', 'cmd', 'ps1'] },
      ],
    };
    try {
      const chosen = await openDialog(options);
      if (typeof chosen === 'string') setPath(chosen);
    } catch {
      // The field stays editable by hand.
    }
  };

  return (
    <section className="terminal-preference">
      <label htmlFor={fieldId}>
        <h4>{t('settings.terminal.bash.title')}</h4>
      </label>
      <p className="settings-notice">{t('settings.terminal.bash.description')}</p>
      <div className="terminal-bash-row">
        <input
          id={fieldId}
          className="input"
          value={path}
          onChange={(event) => setPath(event.target.value)}
        />
        <IconButton icon="folder_open" label={t('settings.terminal.bash.browse')} onClick={browse} />
      </div>
      <div className="button-row">
        <button
          type="button"
          className="button button-primary button-small"
          onClick={() => void send(path.trim() === '' ? null : path.trim())}
        >
          {t('common.save')}
        </button>
        <button
          type="button"
          className="button button-secondary button-small"
          disabled={stored === null}
          onClick={() => void send(null)}
        >
          {t('settings.terminal.bash.reset')}
        </button>
        {message && <span role="status">{message}</span>}
      </div>
    </section>
  );
}
