import { describe, expect, it } from 'vitest';
import { isWindowsPlatform, validateShellChoice } from './shellPreferences';

describe('validateShellChoice', () => {
  it.each([
    ['custom', '   ', { ok: false, problem: 'pathRequired' }],
    ['custom', 'pwsh.exe', { ok: false, problem: 'pathNotAbsolute' }],
    ['custom', '\\\\server\\share\\sh.exe', { ok: false, problem: 'pathNotAbsolute' }],
    ['custom', 'C:pwsh.exe', { ok: false, problem: 'pathNotAbsolute' }],
    [
      'custom',
      '  C:/tools/pwsh.exe ',
      { ok: true, value: { startupShell: 'custom', customShellPath: 'C:/tools/pwsh.exe' } },
    ],
    [
      'custom',
      'd:\\bin\\bash.exe',
      { ok: true, value: { startupShell: 'custom', customShellPath: 'd:\\bin\\bash.exe' } },
    ],
    ['pwsh', '', { ok: true, value: { startupShell: 'pwsh', customShellPath: '' } }],
    ['system', 'relative', { ok: true, value: { startupShell: 'system', customShellPath: 'relative' } }],
  ] as const)('%s with %j', (shell, path, expected) => {
    expect(validateShellChoice(shell, path)).toEqual(expected);
  });
});

describe('isWindowsPlatform', () => {
  it.each([
    ['Win32', true],
    ['Linux x86_64', false],
    ['MacIntel', false],
    ['', false],
  ])('%j → %s', (platform, expected) => {
    expect(isWindowsPlatform({ platform })).toBe(expected);
  });
});
