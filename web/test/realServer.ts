// The real agent server for contract tests: the built vesper-sidecar on a free
// loopback port with a fresh configuration directory. A missing binary fails
// the test that needs it; `make test` builds it before the front-end suite.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const repoRoot = path.resolve(__dirname, '../..');
const binary = process.env.VESPER_SIDECAR_BIN ?? path.join(repoRoot, 'build/bin/vesper-sidecar');
const READY_TIMEOUT_MS = 10_000;

export interface RealServer {
  url: string;
  /** One request over plain HTTP: the test environment's fetch applies browser rules (CORS) and is stubbed. */
  send: (method: string, path: string, body?: unknown) => Promise<{ status: number; text: string }>;
  stop: () => Promise<void>;
}

function request(url: string, method: string, body?: unknown): Promise<{ status: number; text: string }> {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const outgoing = http.request(
      url,
      { method, headers: payload === undefined ? {} : { 'content-type': 'application/json' } },
      (incoming) => {
        const chunks: Buffer[] = [];
        incoming.on('data', (chunk: Buffer) => chunks.push(chunk));
        incoming.on('end', () => resolve({ status: incoming.statusCode ?? 0, text: Buffer.concat(chunks).toString('utf8') }));
        incoming.on('error', reject);
      },
    );
    outgoing.on('error', reject);
    outgoing.end(payload);
  });
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as net.AddressInfo;
      probe.close(() => resolve(port));
    });
  });
}

/** Starts the server and waits for its health check. */
export async function startRealServer(): Promise<RealServer> {
  if (!existsSync(binary)) throw new Error(`vesper-sidecar not found at ${binary}: build it first (make test builds it)`);
  const configDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-contract-'));
  const port = await freePort();
  const child = spawn(binary, ['server', '--app-root', path.dirname(binary), '--host', '127.0.0.1', '--port', String(port)], {
    env: { ...process.env, ZELVOAGENT_CONFIG_DIR: configDir, XDG_CACHE_HOME: path.join(configDir, 'Cache') },
    stdio: 'ignore',
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const url = `http://127.0.0.1:${port}`;
  const send = (method: string, route: string, body?: unknown) => request(`${url}${route}`, method, body);
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await exited;
    await rm(configDir, { recursive: true, force: true });
  };
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (Date.now() < deadline && child.exitCode === null) {
    const healthy = await send('GET', '/health').then(
      (answer) => answer.status === 200,
      () => false,
    );
    if (healthy) return { url, send, stop };
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await stop();
  throw new Error(`vesper-sidecar did not become healthy on ${url}`);
}
