// The window on a screen smaller than its configured size, on an X server of its own without a
// window manager (one would often clamp an oversized window itself and hide the fault): it opens
// inside the screen, and a geometry stored for a monitor that is gone comes back onto the one there is.
import { expect, test } from '@playwright/test';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desktop, waitFor } from '../helpers/desktop';

const SCREEN = { width: 1280, height: 800 };

/** An X server of its own with the given screen; the display's name. */
async function startSmallScreen(): Promise<{ display: string; stop: () => void }> {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise<string>((resolve, reject) => {
    let text = '';
    server.stdio[3]!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb exited (${code})`)));
  });
  return { display: `:${number}`, stop: () => server.kill() };
}

interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The geometry the window stores once it has been placed and framed, when it keeps still. */
async function settledGeometry(desktop: Desktop): Promise<Geometry | null> {
  const path = join(desktop.configDir, 'window-state.json');
  const read = () => readFile(path, 'utf8').then((text) => JSON.parse(text) as Geometry, () => null);
  let last = '';
  let settled: Geometry | null = null;
  await waitFor(async () => {
    const now = await read();
    const same = now !== null && JSON.stringify(now) === last;
    last = JSON.stringify(now);
    settled = now;
    return same;
  }, 20_000);
  // Written 500 ms after the last move: polled well past that.
  return settled;
}

const insideScreen = (geometry: Geometry) =>
  geometry.x >= 0 &&
  geometry.y >= 0 &&
  geometry.x + geometry.width <= SCREEN.width &&
  geometry.y + geometry.height <= SCREEN.height;

test('on a screen smaller than the configured size the window opens inside it, and a lost monitor\'s geometry comes back', async () => {
  test.setTimeout(120_000);
  const screen = await startSmallScreen();
  let desktop: Desktop | undefined;
  try {
    desktop = await Desktop.launch({ env: { DISPLAY: screen.display } });
    const view = () => desktop!.session.execute<{ width: number; height: number }>(
      'return { width: window.innerWidth, height: window.innerHeight };',
    );
    const fits = async () => {
      const size = await view();
      return size.width <= SCREEN.width && size.height <= SCREEN.height;
    };
    expect(await waitFor(fits, 10_000), JSON.stringify(await view())).toBe(true);
    const fresh = await settledGeometry(desktop);
    if (fresh) expect(insideScreen(fresh), JSON.stringify(fresh)).toBe(true);
    await desktop.close();

    // Stored while a second monitor stood to the right; that monitor is gone now.
    desktop = await Desktop.launch({
      env: { DISPLAY: screen.display },
      configFiles: { 'window-state.json': JSON.stringify({ x: 3000, y: 100, width: 1100, height: 700, maximized: false }) },
    });
    const restored = await settledGeometry(desktop);
    expect(restored).not.toBeNull();
    expect(insideScreen(restored!), JSON.stringify(restored)).toBe(true);
  } finally {
    await desktop?.close().catch(() => undefined);
    screen.stop();
  }
});
