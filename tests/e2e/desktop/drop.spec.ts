// Files dropped on the real window from another program: the shell reports their paths and the
// drop point, and the composer attaches them with their paths. The drag is a real X drag and drop:
// a small GTK window offers the file and xdotool moves the pointer with the button held.
import { expect, test } from '@playwright/test';
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Desktop, openConversation, waitFor } from '../helpers/desktop';

const run = promisify(execFile);
const dragSourceScript = fileURLToPath(new URL('../helpers/drag_source.py', import.meta.url));
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let desktop: Desktop;
let source: ChildProcess | null = null;

test.beforeEach(async () => {
  desktop = await Desktop.launch();
});

test.afterEach(async ({}, testInfo) => {
  source?.kill();
  source = null;
  if (testInfo.status !== testInfo.expectedStatus) {
    await testInfo.attach('webdriver output', { body: desktop.driver.logs(), contentType: 'text/plain' });
  }
  await desktop.close();
});

const xdotool = async (...args: string[]) => (await run('xdotool', args, { env: desktop.env })).stdout.trim();

/** Starts the drag source for `paths` and resolves with the screen point to press on. */
function startDragSource(paths: string[]): Promise<{ x: number; y: number }> {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', [dragSourceScript, ...paths], { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] });
    source = child;
    let output = '';
    child.stdout.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const ready = /ready (\d+) (\d+)/.exec(output);
      if (ready) resolve({ x: Number(ready[1]), y: Number(ready[2]) });
    });
    child.stderr.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.once('exit', (code) => reject(new Error(`the drag source ended (${code}): ${output}`)));
  });
}

/** The screen point at the middle of the composer: the window's place plus the element's. */
async function composerOnScreen(): Promise<{ x: number; y: number }> {
  const [pid] = await desktop.appPids();
  const windows = (await xdotool('search', '--onlyvisible', '--pid', String(pid))).split('\n').filter(Boolean);
  let origin = { x: 0, y: 0 };
  let largest = 0;
  for (const id of windows) {
    const geometry = Object.fromEntries(
      (await xdotool('getwindowgeometry', '--shell', id)).split('\n').map((line) => line.split('=') as [string, string]),
    );
    const area = Number(geometry.WIDTH) * Number(geometry.HEIGHT);
    if (area > largest) {
      largest = area;
      origin = { x: Number(geometry.X), y: Number(geometry.Y) };
    }
  }
  const rect = await desktop.session.execute<{ x: number; y: number; width: number; height: number }>(
    `const box = document.querySelector('[data-testid="composer"]').getBoundingClientRect();
     return { x: box.x, y: box.y, width: box.width, height: box.height };`,
  );
  return { x: Math.round(origin.x + rect.x + rect.width / 2), y: Math.round(origin.y + rect.y + rect.height / 2) };
}

test('a file dropped on the composer becomes an attachment with its path', async () => {
  await openConversation(desktop, desktop.root);

  const dropped = join(desktop.root, 'dropped notes.txt');
  await writeFile(dropped, 'dropped\n');
  const from = await startDragSource([dropped]);
  const to = await composerOnScreen();

  // Press on the source, move past the drag threshold, travel to the composer in steps so both
  // sides see motion, and let go there.
  await xdotool('mousemove', String(from.x), String(from.y));
  await xdotool('mousedown', '1');
  for (let step = 1; step <= 12; step += 1) {
    const x = Math.round(from.x + ((to.x - from.x) * step) / 12);
    const y = Math.round(from.y + ((to.y - from.y) * step) / 12);
    await xdotool('mousemove', String(x), String(y));
    await sleep(60);
  }
  await sleep(300);
  await xdotool('mouseup', '1');

  const attached = () =>
    desktop.session.execute<string[]>(
      `return [...document.querySelectorAll('[data-testid="composer-attachment"]')].map((chip) => chip.dataset.path);`,
    );
  expect(await waitFor(async () => (await attached()).length > 0, 10_000)).toBe(true);
  expect(await attached()).toEqual([dropped]);
  const chipText = await desktop.session.execute<string>(
    `return document.querySelector('[data-testid="composer-attachment"]').textContent;`,
  );
  expect(chipText).toContain('dropped notes.txt');
});
