// The real agent server for contract tests: the built vesper-sidecar on a free
// loopback port with a fresh configuration directory. A missing binary fails
// the test that needs it; `make test` builds it before the front-end suite.
import { spawn } from 'node:child_process';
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
  stop: () => Promise<void>;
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

/** Starts the server and waits for its health check; `send` is a fetch that no test stub replaces. */
export async function startRealServer(send: typeof fetch): Promise<RealServer> {
  if (!existsSync(binary)) throw new Error(`vesper-sidecar not found at ${binary}: build it first (make test builds it)`);
  const configDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-contract-'));
  const port = await freePort();
  const child = spawn(binary, ['server', '--host', '127.0.0.1', '--port', String(port)], {
    env: { ...process.env, ZELVOAGENT_CONFIG_DIR: configDir, XDG_CACHE_HOME: path.join(configDir, 'Cache') },
    stdio: 'ignore',
  });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await exited;
    await rm(configDir, { recursive: true, force: true });
  };
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (Date.now() < deadline && child.exitCode === null) {
    const healthy = await send(`${url}/health`).then(
      (response) => response.ok,
      () => false,
    );
    if (healthy) return { url, stop };
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await stop();
  throw new Error(`vesper-sidecar did not become healthy on ${url}`);
}
