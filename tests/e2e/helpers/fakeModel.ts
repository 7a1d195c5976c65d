// The fake model service (build/bin/vesper-fake-model) on a free loopback port:
// it speaks the Messages and both OpenAI formats and answers "You said: <text>".
import path from 'node:path';
import { startFakeProcess, type FakeProcess } from './fakeProcess';
import { repoRoot } from './sidecar';

export const fakeModelBinary = process.env.VESPER_FAKE_MODEL_BIN ?? path.join(repoRoot, 'build/bin/vesper-fake-model');

export interface FakeModelRequest {
  method: string;
  path: string;
  /** Credential headers read "[present]". */
  headers: Record<string, string>;
  body: unknown;
}

export type FakeModel = FakeProcess<FakeModelRequest>;

/** `key`: the only credential it accepts (else 401); `models`: the only model ids it knows (else 404). */
export function startFakeModel(options: { key?: string; models?: string[] } = {}): Promise<FakeModel> {
  const args = ['--port', '0'];
  if (options.key) args.push('--key', options.key);
  if (options.models?.length) args.push('--models', options.models.join(','));
  return startFakeProcess(fakeModelBinary, args, 'vesper-fake-model');
}
