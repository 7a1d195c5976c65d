// The stored window geometry under a real window manager (one that frames
// windows and places them): what is stored while the window is shown survives
// closing it to the tray and quitting, so the next start opens it where it was.
import { expect, test } from '@playwright/test';
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desktop, waitFor } from '../helpers/desktop';

const hasWindowManager = spawnSync('sh', ['-c', 'command -v openbox']).status === 0;

test('quitting from the tray keeps the geometry the window had when it was shown', async () => {
  test.skip(!hasWindowManager, 'openbox is not installed');
  const windowManager: ChildProcess = spawn('openbox', [], { stdio: 'ignore' });
  let desktop: Desktop | undefined;
  try {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    desktop = await Desktop.launch();
    const path = join(desktop.configDir, 'window-state.json');
    const stored = () => readFile(path, 'utf8').then((text) => JSON.parse(text) as Record<string, unknown>, () => null);

    // Placing and framing the window moves it; that is written once things settle.
    expect(await waitFor(async () => (await stored()) !== null, 15_000)).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const shown = await stored();
    expect(shown).toEqual(expect.objectContaining({ maximized: false }));

    expect(await desktop.invoke('plugin:window|close')).toEqual({ ok: true, value: null });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(await stored()).toEqual(shown);

    await desktop.invoke('plugin:process|exit', { code: 0 }).catch(() => undefined);
    expect(await waitFor(async () => (await desktop!.appPids()).length === 0, 15_000)).toBe(true);
    expect(await stored()).toEqual(shown);
  } finally {
    await desktop?.close().catch(() => undefined);
    windowManager.kill();
  }
});
