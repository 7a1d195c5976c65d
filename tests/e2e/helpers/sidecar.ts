// Starts the real vesper-sidecar for one test: a fresh configuration directory,
// a free port, the built front end as its H5 files. stop() always kills it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

/** `make test` builds into build/; a different build can be chosen per run. */
export const sidecarBinary = process.env.VESPER_SIDECAR_BIN ?? path.join(repoRoot, 'build/bin/vesper-sidecar');
export const webDistDir = process.env.ZELVO_WEB_DIST ?? path.join(repoRoot, 'web/dist');

const READY_TIMEOUT_MS = 10_000;
const STOP_GRACE_MS = 3_000;
const LOG_LINES_KEPT = 200;

export interface SidecarOptions {
  /** Address the server listens on; "0.0.0.0" makes it reachable from the LAN address too. */
  host?: string;
  /** Directory served as H5 files (defaults to web/dist). */
  distDir?: string;
  env?: Record<string, string>;
  /** Reuse a port and configuration directory (a restart of the same server). */
  port?: number;
  configDir?: string;
}

export interface Sidecar {
  port: number;
  /** Loopback base address, the one the desktop would use. */
  url: string;
  configDir: string;
  /** Recent output lines, for failure messages. */
  logs(): string;
  stop(): Promise<void>;
  /** Ends the process at once (SIGKILL), keeping its configuration directory for a restart. */
  kill(): Promise<void>;
  /** Starts the server again on the same port with the same configuration directory. */
  restart(): Promise<Sidecar>;
}

export async function freePort(host = '127.0.0.1'): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.once('error', reject);
    server.listen(0, host, () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

/** The machine's first non-loopback IPv4 address: what a phone on the LAN would use. */
export function lanAddress(): string {
  for (const entries of Object.values(os.networkInterfaces())) {
    for (const entry of entries ?? []) {
      if (entry.family === 'IPv4' && !entry.internal) return entry.address;
    }
  }
  throw new Error('this machine has no non-loopback IPv4 address');
}

export async function startSidecar(options: SidecarOptions = {}): Promise<Sidecar> {
  const distDir = options.distDir ?? webDistDir;
  if (!existsSync(sidecarBinary)) {
    throw new Error(`vesper-sidecar not found at ${sidecarBinary}: build it first (make test builds it)`);
  }
  if (!existsSync(path.join(distDir, 'index.html'))) {
    throw new Error(`no index.html in ${distDir}: build the front end first (scripts/build-web.sh)`);
  }

  const host = options.host ?? '127.0.0.1';
  const port = options.port ?? (await freePort(host));
  const configDir = options.configDir ?? (await mkdtemp(path.join(os.tmpdir(), 'zelvo-e2e-config-')));
  const child = spawn(
    sidecarBinary,
    ['server', '--app-root', path.dirname(sidecarBinary), '--host', host, '--port', String(port)],
    {
      env: {
        ...process.env,
        ZELVOAGENT_CONFIG_DIR: configDir,
        XDG_CACHE_HOME: path.join(configDir, 'Cache'),
        VESPER_H5_DIST_DIR: distDir,
        ...options.env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );

  const lines: string[] = [];
  const keep = (chunk: Buffer) => {
    lines.push(...chunk.toString('utf8').split('\n').filter(Boolean));
    lines.splice(0, Math.max(0, lines.length - LOG_LINES_KEPT));
  };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));

  const sidecar: Sidecar = {
    port,
    url: `http://127.0.0.1:${port}`,
    configDir,
    logs: () => lines.join('\n'),
    stop: async () => {
      await kill(child, exited);
      await rm(configDir, { recursive: true, force: true });
    },
    kill: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
    restart: () => startSidecar({ ...options, port, configDir }),
  };

  try {
    await waitForHealth(sidecar.url, child);
  } catch (error) {
    await sidecar.stop();
    throw new Error(`${(error as Error).message}\n--- sidecar output ---\n${sidecar.logs()}`);
  }
  return sidecar;
}

async function waitForHealth(url: string, child: ChildProcess): Promise<void> {
  const deadline = Date.now() + READY_TIMEOUT_MS;
  let lastFailure = 'no answer';
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`vesper-sidecar exited early (${child.exitCode ?? child.signalCode})`);
    }
    try {
      const response = await fetch(`${url}/health`, { signal: AbortSignal.timeout(1_000) });
      if (response.ok) return;
      lastFailure = `status ${response.status}`;
    } catch (error) {
      lastFailure = (error as Error).message;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`vesper-sidecar did not answer ${url}/health within ${READY_TIMEOUT_MS} ms (${lastFailure})`);
}

async function kill(child: ChildProcess, exited: Promise<void>): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const stopped = await Promise.race([
    exited.then(() => true),
    new Promise<boolean>((resolve) => setTimeout(() => resolve(false), STOP_GRACE_MS)),
  ]);
  if (!stopped) {
    child.kill('SIGKILL');
    await exited;
  }
}

/** Turns on H5 access through the loopback API and returns the token, shown only this once. */
export async function enableH5Access(sidecar: Sidecar): Promise<string> {
  const response = await fetch(`${sidecar.url}/api/h5-access/enable`, { method: 'POST' });
  if (!response.ok) throw new Error(`enabling H5 access failed: ${response.status} ${await response.text()}`);
  const body = (await response.json()) as { token?: unknown };
  if (typeof body.token !== 'string' || body.token === '') {
    throw new Error(`enabling H5 access returned no token: ${JSON.stringify(body)}`);
  }
  return body.token;
}
