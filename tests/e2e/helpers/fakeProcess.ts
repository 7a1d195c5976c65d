// One of our fake outside services (build/bin/vesper-fake-*) as a child process
// on a free loopback port: started, its address read from its first line, and
// what it recorded read back through its control endpoint.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

const READY_TIMEOUT_MS = 10_000;

export interface FakeProcess<R> {
  url: string;
  /** What the fake received, as its /_fake/requests endpoint reports it (secrets blanked by the fake). */
  requests(): Promise<R[]>;
  stop(): Promise<void>;
}

export async function startFakeProcess<R>(binary: string, args: string[], label: string): Promise<FakeProcess<R>> {
  if (!existsSync(binary)) throw new Error(`${label} not found at ${binary}: build it first`);
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const url = await new Promise<string>((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`${label} did not start: ${output}`)), READY_TIMEOUT_MS);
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
      reject(new Error(`${label} exited (${code}): ${output}`));
    });
  });
  return {
    url,
    requests: async () => {
      const response = await fetch(`${url}/_fake/requests`);
      return ((await response.json()) as { requests: R[] }).requests;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}
