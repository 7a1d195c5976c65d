// Launches the real build/bin/zelvo-agent under WebKitWebDriver with a private
// set of folders (configuration, XDG folders, runtime directory for the
// single-instance socket) so tests never touch the user's files or a running
// instance, and offers the page's bridge to tests.
import { spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver, type Session } from './webdriver';

export const agentBinary =
  process.env.ZELVO_AGENT_BIN ?? fileURLToPath(new URL('../../../build/bin/zelvo-agent', import.meta.url));

export type InvokeOutcome<T = unknown> = { ok: true; value: T } | { ok: false; error: string };

export interface LaunchOptions {
  /** Extra environment for the shell (and the sidecar it starts). */
  env?: Record<string, string>;
  /** The shell to run; defaults to build/bin/zelvo-agent. */
  binary?: string;
  /** Files placed in the configuration folder before the start, by name. */
  configFiles?: Record<string, string>;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class Desktop {
  private constructor(
    readonly root: string,
    readonly configDir: string,
    readonly env: NodeJS.ProcessEnv,
    readonly driver: WebDriver,
    readonly session: Session,
    readonly binary: string,
  ) {}

  static async launch(options: LaunchOptions = {}): Promise<Desktop> {
    const root = await mkdtemp(join(tmpdir(), 'zelvo-desktop-'));
    const configDir = join(root, 'config');
    const runtimeDir = join(root, 'runtime');
    const binDir = join(root, 'bin');
    await mkdir(runtimeDir, { recursive: true, mode: 0o700 });
    await mkdir(binDir, { recursive: true });
    await mkdir(configDir, { recursive: true });
    for (const [name, text] of Object.entries(options.configFiles ?? {})) await writeFile(join(configDir, name), text);
    // A stand-in `uv` on the search path keeps the start-up off the network.
    await writeFile(join(binDir, 'uv'), '#!/bin/sh\necho "uv 0.0.0"\n');
    await chmod(join(binDir, 'uv'), 0o755);
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      ZELVOAGENT_CONFIG_DIR: configDir,
      XDG_CONFIG_HOME: join(root, 'xdg-config'),
      XDG_CACHE_HOME: join(root, 'xdg-cache'),
      XDG_DATA_HOME: join(root, 'xdg-data'),
      XDG_RUNTIME_DIR: runtimeDir,
      PATH: `${binDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      ...options.env,
    };
    delete env.TAVLO_APP_PORTABLE_DIR;
    const driver = await WebDriver.start(env);
    try {
      const session = await driver.newSession({
        'webkitgtk:browserOptions': { binary: options.binary ?? agentBinary, args: ['--automation'] },
      });
      const desktop = new Desktop(root, configDir, env, driver, session, options.binary ?? agentBinary);
      await desktop.waitForBridge();
      return desktop;
    } catch (error) {
      await driver.stop();
      throw new Error(`${String(error)}\n${driver.logs()}`);
    }
  }

  private async waitForBridge(): Promise<void> {
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      const ready = await this.session
        .execute<boolean>('return document.readyState === "complete" && typeof window.__ZELVO__ === "object";')
        .catch(() => false);
      if (ready) return;
      await sleep(100);
    }
    throw new Error('the page never exposed window.__ZELVO__');
  }

  /** Calls window.__ZELVO__.invoke in the page and reports the outcome. */
  invoke<T = unknown>(cmd: string, args?: unknown): Promise<InvokeOutcome<T>> {
    return this.session.executeAsync<InvokeOutcome<T>>(
      `const [cmd, args, done] = arguments;
       window.__ZELVO__.invoke(cmd, args ?? undefined).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));`,
      [cmd, args ?? null],
    );
  }

  /** Starts the program again, as a user would, and waits for that launch to end. */
  async launchAgain(timeoutMs = 15_000): Promise<{ code: number | null; output: string }> {
    const child = spawn(this.binary, [], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.stderr.on('data', (chunk: Buffer) => (output += chunk.toString()));
    const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
    const code = await Promise.race([exited, sleep(timeoutMs).then(() => 'timeout' as const)]);
    if (code === 'timeout') {
      child.kill('SIGKILL');
      throw new Error(`the second launch did not exit: ${output}`);
    }
    return { code, output };
  }

  /** Process ids of the shells started for this desktop (found by their private runtime folder). */
  async appPids(): Promise<number[]> {
    const marker = `XDG_RUNTIME_DIR=${this.env.XDG_RUNTIME_DIR}`;
    const pids: number[] = [];
    for (const entry of await readdir('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const cmdline = await readFile(`/proc/${entry}/cmdline`, 'utf8');
        if (cmdline.split('\0')[0] !== this.binary) continue;
        const environ = await readFile(`/proc/${entry}/environ`, 'utf8');
        if (environ.split('\0').includes(marker)) pids.push(Number(entry));
      } catch {
        // the process ended meanwhile
      }
    }
    return pids;
  }

  /** Ends the session, the driver and any shell still running, and removes the folders. */
  async close(): Promise<void> {
    await this.session.delete();
    await this.driver.stop();
    for (const signal of ['SIGTERM', 'SIGKILL'] as const) {
      const pids = await this.appPids();
      if (pids.length === 0) break;
      for (const pid of pids) {
        try {
          process.kill(pid, signal);
        } catch {
          // already gone
        }
      }
      await waitFor(async () => (await this.appPids()).length === 0, 5_000);
    }
    // WebKit's helper processes may still be flushing caches for a moment.
    await rm(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

/** Waits until an element matching the selector is in the page. */
export async function waitForSelector(desktop: Desktop, selector: string, timeoutMs = 30_000): Promise<boolean> {
  return waitFor(
    () => desktop.session.execute<boolean>('return document.querySelector(arguments[0]) !== null;', [selector]).catch(() => false),
    timeoutMs,
  );
}

/** Polls until check() answers true or the time is up. */
export async function waitFor(check: () => Promise<boolean> | boolean, timeoutMs = 10_000): Promise<boolean> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return true;
    await sleep(100);
  }
  return false;
}

/** A new conversation in `workDir` on the window's server, reopened as the window's only tab (English texts). */
export async function openConversation(desktop: Desktop, workDir: string): Promise<string> {
  const server = await desktop.invoke<string>('get_server_url');
  if (!server.ok) throw new Error(`no server address: ${server.error}`);
  const created = await fetch(`${server.value}/api/sessions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ workDir }),
  });
  const { sessionId } = (await created.json()) as { sessionId: string };
  await desktop.session.execute(
    `localStorage.setItem('tavlo-locale', 'en');
     localStorage.setItem('tavlo-open-tabs', JSON.stringify({ openTabs: [{ sessionId: arguments[0], title: 'Chat', type: 'session' }], activeTabId: arguments[0] }));
     location.reload();`,
    [sessionId],
  );
  if (!(await waitForSelector(desktop, '[data-testid="chat-view"] [data-testid="composer"] textarea')))
    throw new Error('the conversation did not open');
  await skipSignInOffer(desktop);
  return sessionId;
}

/**
 * A signed-out start offers the cloud sign-in in a modal dialog once the account status is read;
 * until it is skipped the page behind it takes no input. The server's own answer says whether the
 * offer comes, so the wait is for the dialog that will appear, not a guess at its timing.
 */
export async function skipSignInOffer(desktop: Desktop): Promise<void> {
  const server = await desktop.invoke<string>('get_server_url');
  if (!server.ok) throw new Error(`no server address: ${server.error}`);
  const status = (await (await fetch(`${server.value}/api/zelvo/status`)).json()) as { loginKeyPresent?: unknown };
  if (status.loginKeyPresent === true) return;
  const dialog = '[data-testid="zelvo-login-dialog"]';
  if (!(await waitForSelector(desktop, dialog))) throw new Error('the sign-in offer did not appear');
  await desktop.session.execute(
    `const skip = [...document.querySelectorAll(arguments[0] + ' button')]
       .find((button) => button.textContent.includes('Skip for now'));
     skip.click();`,
    [dialog],
  );
  if (!(await waitFor(async () => !(await desktop.session.execute<boolean>('return document.querySelector(arguments[0]) !== null;', [dialog])))))
    throw new Error('the sign-in offer did not close');
}
