// Switching the app mode takes effect at the next start: the restart the page
// asks for must resolve the configuration folder afresh, not inherit the one
// this run chose for itself.
import { expect, test } from '@playwright/test';
import { mkdir, mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop, waitFor } from '../helpers/desktop';

const exists = (path: string) => stat(path).then(() => true, () => false);

test('a restart after choosing another portable folder starts in that folder', async () => {
  const root = await mkdtemp(join(tmpdir(), 'zelvo-app-mode-'));
  const first = join(root, 'first');
  const second = join(root, 'second');
  const xdgConfig = join(root, 'xdg-config');
  // The system-wide mode file picks the first folder, so the shell sets the
  // override itself; an empty ZELVOAGENT_CONFIG_DIR counts as unset.
  await mkdir(join(xdgConfig, 'com.tavlo.desktop'), { recursive: true });
  await writeFile(
    join(xdgConfig, 'com.tavlo.desktop', 'app-mode.json'),
    JSON.stringify({ mode: 'portable', portable_dir: first }),
  );
  const desktop = await Desktop.launch({ env: { ZELVOAGENT_CONFIG_DIR: '', XDG_CONFIG_HOME: xdgConfig } });
  try {
    const mode = await desktop.invoke<Record<string, unknown>>('get_app_mode');
    expect(mode).toEqual({ ok: true, value: expect.objectContaining({ activeConfigDir: first, configDirSource: 'portable' }) });

    expect(await desktop.invoke('set_app_mode', { mode: 'portable', portableDir: second })).toEqual({ ok: true, value: null });
    expect(await desktop.invoke('prepare_for_app_mode_restart')).toEqual({ ok: true, value: null });
    await desktop.invoke('plugin:process|restart').catch(() => undefined);

    // The new instance places its webview profile in the folder now in force.
    expect(await waitFor(() => exists(join(second, 'EBWebView')), 30_000)).toBe(true);
    expect(await desktop.appPids()).toHaveLength(1);
  } finally {
    for (const pid of await desktop.appPids()) process.kill(pid, 'SIGTERM');
    await waitFor(async () => (await desktop.appPids()).length === 0, 10_000);
    await desktop.close().catch(() => undefined);
    await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
