// The embedded front end inside the real shell: it asks the shell for the
// server address, passes the real sidecar's health check and shows the main
// shell; with a sidecar that dies at start it shows the failure and its logs.
import { expect, test } from '@playwright/test';
import { copyFile, mkdtemp, rm, stat, writeFile, chmod } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { agentBinary, Desktop, waitFor, waitForSelector } from '../helpers/desktop';
import { decodePng } from '../helpers/png';

const realSidecar = join(dirname(agentBinary), 'vesper-sidecar');

let desktop: Desktop | undefined;
let installDir: string | undefined;

test.afterEach(async ({}, testInfo) => {
  if (desktop && testInfo.status !== testInfo.expectedStatus) {
    const text = await desktop.session.execute<string>('return document.body ? document.body.innerText : "";').catch(() => '');
    await testInfo.attach('page text', { body: text, contentType: 'text/plain' });
  }
  await desktop?.close();
  desktop = undefined;
  if (installDir) await rm(installDir, { recursive: true, force: true });
  installDir = undefined;
});

test('the embedded front end reaches the real sidecar and shows the main shell', async () => {
  expect(existsSync(realSidecar), `vesper-sidecar beside ${agentBinary} (make test builds both)`).toBe(true);
  desktop = await Desktop.launch();
  const url = await desktop.invoke<string>('get_server_url');
  expect(url.ok && url.value).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  expect(await waitForSelector(desktop, '[data-testid="main-shell"]', 45_000)).toBe(true);
  expect(await desktop.session.execute<number>('return document.querySelectorAll("[data-testid=screen-server-failed]").length;')).toBe(0);
});

test('a sidecar that dies at start leads to the server-failed screen with its logs', async () => {
  // An installation whose sidecar prints a complaint and exits at once.
  installDir = await mkdtemp(join(tmpdir(), 'zelvo-install-'));
  const binary = join(installDir, 'zelvo-agent');
  await copyFile(agentBinary, binary);
  await chmod(binary, (await stat(agentBinary)).mode);
  const sidecar = join(installDir, 'vesper-sidecar');
  await writeFile(sidecar, '#!/bin/sh\necho "listen failed: address already in use" >&2\nexit 3\n');
  await chmod(sidecar, 0o755);

  desktop = await Desktop.launch({ binary });
  const url = await desktop.invoke<string>('get_server_url');
  expect(url.ok).toBe(false);
  expect(await waitForSelector(desktop, '[data-testid="screen-server-failed"]', 45_000)).toBe(true);
  const [message, logs] = await desktop.session.execute<[string, string]>(
    `const text = (id) => (document.querySelector('[data-testid="' + id + '"]') || {}).innerText || '';
     return [text('server-failed-message'), text('server-failed-logs')];`,
  );
  expect(message.length).toBeGreaterThan(0);
  expect(logs).toContain('listen failed: address already in use');
});

test('the window shows the page, not a blank view, while a slow server is still starting', async () => {
  expect(existsSync(realSidecar), `vesper-sidecar beside ${agentBinary} (make test builds both)`).toBe(true);
  // An installation whose sidecar is held back until the test lets it start
  // (at most 8 s, inside the 10 s readiness window).
  installDir = await mkdtemp(join(tmpdir(), 'zelvo-install-'));
  const binary = join(installDir, 'zelvo-agent');
  await copyFile(agentBinary, binary);
  await chmod(binary, (await stat(agentBinary)).mode);
  const release = join(installDir, 'release-server');
  const sidecar = join(installDir, 'vesper-sidecar');
  await writeFile(
    sidecar,
    `#!/bin/sh\ni=0\nwhile [ ! -e '${release}' ] && [ $i -lt 80 ]; do sleep 0.1; i=$((i+1)); done\n` +
      `exec '${realSidecar}' "$@"\n`,
  );
  await chmod(sidecar, 0o755);

  desktop = await Desktop.launch({ binary });
  const session = desktop.session;
  let answered = false;
  const address = desktop.invoke<string>('get_server_url').finally(() => (answered = true));
  // The loading screen is painted while the server is still held back.
  let share = 0;
  const painted = await waitFor(async () => {
    const image = decodePng(await session.screenshot());
    let gradient = 0;
    let sampled = 0;
    for (let y = Math.floor(image.height / 5); y < image.height; y += Math.floor(image.height / 5)) {
      for (let x = 0; x < image.width; x += 8, sampled++) {
        const [r, g, b] = image.at(x, y);
        if (b - g > 40 && b > r) gradient++;
      }
    }
    share = gradient / sampled;
    return share > 0.5;
  }, 5_000);
  expect(painted, `share of loading-screen pixels: ${share}`).toBe(true);
  expect(answered, 'the address must wait for the server').toBe(false);

  await writeFile(release, '');
  const url = await address;
  expect(url.ok && url.value).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  expect(await waitForSelector(desktop, '[data-testid="main-shell"]', 45_000)).toBe(true);
});
