// The real zelvo-agent under Xvfb, driven through WebKitWebDriver: the command
// bridge, the embedded assets and their policy, hide-on-close, single
// instance, and the window state written on quit.
import { expect, test } from '@playwright/test';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desktop, waitFor } from '../helpers/desktop';

let desktop: Desktop;

test.beforeEach(async () => {
  desktop = await Desktop.launch();
});

test.afterEach(async ({}, testInfo) => {
  if (testInfo.status !== testInfo.expectedStatus) {
    await testInfo.attach('webdriver output', { body: desktop.driver.logs(), contentType: 'text/plain' });
  }
  await desktop.close();
});

test('the bridge answers the app-mode commands from the configuration in force', async () => {
  const mode = await desktop.invoke<Record<string, unknown>>('get_app_mode');
  expect(mode).toEqual({
    ok: true,
    value: expect.objectContaining({
      mode: 'portable',
      configDirSource: 'environment',
      portableDir: desktop.configDir,
      activeConfigDir: desktop.configDir,
    }),
  });
  const detected = await desktop.invoke<{ defaultPortableDir: string; hasData: boolean }>('detect_portable_dir');
  expect(detected.ok).toBe(true);
  if (detected.ok) {
    expect(detected.value.defaultPortableDir).toMatch(/\/ZELVOAGENT_CONFIG_DIR$/);
    expect(detected.value.hasData).toBe(false);
  }
});

test('the bridge rejects unknown, differently cased and disallowed commands with one error text', async () => {
  const cases: Array<[string, unknown, RegExp]> = [
    ['no_such_command', {}, /not found/],
    ['GET_APP_MODE', {}, /not found/],
    ['plugin:window|set_size', { width: 10, height: 10 }, /not allowed/],
    ['plugin:window|show', {}, /not allowed/],
    ['set_app_zoom', {}, /zoomFactor/],
    ['set_app_zoom', { zoomFactor: '1.2' }, /zoomFactor/],
  ];
  for (const [cmd, args, error] of cases) {
    const outcome = await desktop.invoke(cmd, args);
    expect(outcome.ok, cmd).toBe(false);
    if (!outcome.ok) expect(outcome.error, cmd).toMatch(error);
  }
  // An allowed plugin command goes through.
  expect(await desktop.invoke('plugin:app|version')).toEqual({ ok: true, value: '0.2.0' });
});

test('set_app_zoom changes the webview zoom, clamped to 2.0', async () => {
  const width = () => desktop.session.execute<number>('return window.innerWidth;');
  const before = await width();
  expect(await desktop.invoke('set_app_zoom', { zoomFactor: 3 })).toEqual({ ok: true, value: null });
  expect(await waitFor(async () => Math.abs((await width()) - before / 2) <= 1)).toBe(true);
  await desktop.invoke('set_app_zoom', { zoomFactor: 1 });
  expect(await waitFor(async () => (await width()) === before)).toBe(true);
});

test('an unknown asset path answers the entry document', async () => {
  const [entry, unknown, status] = await desktop.session.executeAsync<[string, string, number]>(
    `const done = arguments[0];
     Promise.all([fetch('/'), fetch('/settings/no/such/page')]).then(async ([a, b]) =>
       done([await a.text(), await b.text(), b.status]), (e) => done(['', String(e), 0]));`,
  );
  expect(status).toBe(200);
  expect(entry.toLowerCase()).toContain('<!doctype html');
  expect(unknown).toBe(entry);
});

test('the content security policy blocks a remote script', async () => {
  const violation = await desktop.session.executeAsync<{ directive: string; blocked: string } | null>(
    `const done = arguments[0];
     document.addEventListener('securitypolicyviolation', (e) =>
       done({ directive: e.effectiveDirective, blocked: e.blockedURI }), { once: true });
     const script = document.createElement('script');
     script.src = 'http://example.invalid/remote.js';
     document.head.appendChild(script);
     setTimeout(() => done(null), 5000);`,
  );
  expect(violation).not.toBeNull();
  expect(violation?.directive).toMatch(/^script-src/);
  expect(violation?.blocked).toContain('example.invalid');
});

test('closing the window hides it; a second launch brings it back and exits', async () => {
  const visible = () => desktop.invoke<boolean>('plugin:window|is_visible');
  expect(await visible()).toEqual({ ok: true, value: true });
  expect(await desktop.invoke('plugin:window|close')).toEqual({ ok: true, value: null });
  expect(await waitFor(async () => (await visible()).ok && !(await visible() as { value: boolean }).value)).toBe(true);
  expect(await desktop.appPids()).toHaveLength(1);
  // Hiding on close saves the geometry.
  const state = JSON.parse(await readFile(join(desktop.configDir, 'window-state.json'), 'utf8'));
  expect(Object.keys(state)).toEqual(['x', 'y', 'width', 'height', 'maximized']);

  const again = await desktop.launchAgain();
  expect(again.code).toBe(0);
  expect(await waitFor(async () => {
    const outcome = await visible();
    return outcome.ok && outcome.value === true;
  })).toBe(true);
  expect(await desktop.appPids()).toHaveLength(1);
});

test('quitting through the process plugin writes window-state.json and ends the process', async () => {
  const path = join(desktop.configDir, 'window-state.json');
  await desktop.invoke('plugin:process|exit', { code: 0 }).catch(() => undefined);
  expect(await waitFor(async () => (await desktop.appPids()).length === 0, 15_000)).toBe(true);
  const state = JSON.parse(await readFile(path, 'utf8'));
  expect(state).toEqual({
    x: expect.any(Number),
    y: expect.any(Number),
    width: expect.any(Number),
    height: expect.any(Number),
    maximized: false,
  });
  expect(state.width).toBeGreaterThanOrEqual(960);
  expect(state.height).toBeGreaterThanOrEqual(640);
});
