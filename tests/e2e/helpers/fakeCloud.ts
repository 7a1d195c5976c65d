// The fake Quarn cloud (build/bin/vesper-fake-cloud) on a free loopback port, for sign-in tests.
import path from 'node:path';
import { startFakeProcess, type FakeProcess } from './fakeProcess';
import { repoRoot } from './sidecar';

const fakeCloudBinary = process.env.VESPER_FAKE_CLOUD_BIN ?? path.join(repoRoot, 'build/bin/vesper-fake-cloud');

/** Requests as the fake cloud records them, passwords blanked. */
export type FakeCloud = FakeProcess<{ method: string; target: string; body: unknown }>;

export function startFakeCloud(): Promise<FakeCloud> {
  return startFakeProcess(fakeCloudBinary, ['--port', '0'], 'vesper-fake-cloud');
}
