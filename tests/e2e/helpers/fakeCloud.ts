// The fake Quarn cloud (build/bin/vesper-fake-cloud) on a free loopback port, for sign-in tests.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './sidecar';

const fakeCloudBinary = process.env.VESPER_FAKE_CLOUD_BIN ?? path.join(repoRoot, 'build/bin/vesper-fake-cloud');
const READY_TIMEOUT_MS = 10_000;

export interface FakeCloud {
  url: string;
  /** What the fake received, passwords blanked. */
  requests(): Promise<{ method: string; target: string; body: unknown }[]>;
  stop(): Promise<void>;
}

export async function startFakeCloud(): Promise<FakeCloud> {
  if (!existsSync(fakeCloudBinary)) throw new Error(`vesper-fake-cloud not found at ${fakeCloudBinary}: build it first`);
  const child = spawn(fakeCloudBinary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const url = await new Promise<string>((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`the fake cloud did not start: ${output}`)), READY_TIMEOUT_MS);
    child.stdout.on('data', (chunk: Buffer) => {
      output += chunk.toString('utf8');
      const match = /listening on (http:\/\/\S+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the fake cloud exited (${code}): ${output}`));
    });
  });
  return {
    url,
    requests: async () => {
      const response = await fetch(`${url}/_fake/requests`);
      return ((await response.json()) as { requests: { method: string; target: string; body: unknown }[] }).requests;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}
