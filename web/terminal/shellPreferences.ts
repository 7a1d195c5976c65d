// Rules of the start-up shell preferences (Windows hosts only).
import type { DesktopTerminalSettings, StartupShell } from '../settings/userSettings';

export const STARTUP_SHELLS: readonly StartupShell[] = ['system', 'pwsh', 'powershell', 'cmd', 'custom'];

// A drive letter, a colon and a slash or backslash: "C:\..." or "C:/...".
const ABSOLUTE_WINDOWS_PATH = /^[A-Za-z]:[\\/]/;

export type ShellChoiceProblem = 'pathRequired' | 'pathNotAbsolute';

/** The value to save, or the reason it cannot be saved. */
export function validateShellChoice(
  startupShell: StartupShell,
  customShellPath: string,
): { ok: true; value: DesktopTerminalSettings } | { ok: false; problem: ShellChoiceProblem } {
  const path = customShellPath.trim();
  if (startupShell === 'custom') {
    if (path === '') return { ok: false, problem: 'pathRequired' };
    if (!ABSOLUTE_WINDOWS_PATH.test(path)) return { ok: false, problem: 'pathNotAbsolute' };
  }
  return { ok: true, value: { startupShell, customShellPath: path } };
}

export function isWindowsPlatform(nav: Pick<Navigator, 'platform'> = navigator): boolean {
  return (nav.platform ?? '').includes('Win');
}
