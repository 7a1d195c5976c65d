// The provider screen's tests answer through a fake server; this replays one
// scenario against that fake and against the real agent server and requires
// the same statuses and bodies, so the fake cannot drift from the server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRealServer, type RealServer } from '../../test/realServer';
import { createProviderServer } from './providerServerFake.test-support';

interface Step {
  method: string;
  /** "$1" and "$2" stand for the ids of the first and second provider created. */
  path: string;
  body?: unknown;
}

const provider = (name: string, key: string) => ({
  presetId: 'custom',
  name,
  baseUrl: `https://${name.toLowerCase()}.example/v1`,
  apiKey: key,
  authStrategy: 'auth_token',
  apiFormat: 'openai_chat',
  models: { main: `${name.toLowerCase()}-main`, lite: '', pro: '', max: '' },
});

const SCENARIO: Step[] = [
  { method: 'GET', path: '/api/providers' },
  { method: 'PUT', path: '/api/providers/settings', body: { theme: 'dark', env: { KEEP_ME: '1' } } },
  { method: 'GET', path: '/api/providers/settings' },
  { method: 'POST', path: '/api/providers', body: provider('First', 'sk-first-1') },
  { method: 'POST', path: '/api/providers', body: provider('Second', 'sk-second-2') },
  { method: 'POST', path: '/api/providers/$1/activate' },
  { method: 'GET', path: '/api/providers' },
  { method: 'DELETE', path: '/api/providers/$1' },
  { method: 'PUT', path: '/api/providers/$2', body: { ...provider('Second', 'sk-second-2'), name: 'Renamed' } },
  { method: 'DELETE', path: '/api/providers/$2' },
  { method: 'DELETE', path: '/api/providers/$2' },
  { method: 'POST', path: '/api/providers/official' },
  { method: 'GET', path: '/api/providers' },
];

interface Answer {
  step: string;
  status: number;
  body: unknown;
}

/** Plays the scenario through `send`, writing created ids as "$1", "$2" in paths and answers. */
async function play(
  send: (method: string, path: string, body: unknown) => Promise<{ status: number; text: string }>,
): Promise<Answer[]> {
  const ids: string[] = [];
  const answers: Answer[] = [];
  for (const step of SCENARIO) {
    const path = step.path.replace(/\$(\d)/g, (_, n: string) => ids[Number(n) - 1] ?? `missing-${n}`);
    const { status, text } = await send(step.method, path, step.body);
    let body: unknown = text === '' ? null : JSON.parse(text);
    const created = (body as { provider?: { id?: unknown } } | null)?.provider?.id;
    if (step.method === 'POST' && step.path === '/api/providers' && typeof created === 'string') ids.push(created);
    // Ids differ between runs; answers name them as "$1", "$2" (also inside texts).
    body = JSON.parse(ids.reduce((json, id, index) => json.split(id).join(`$${index + 1}`), JSON.stringify(body)));
    answers.push({ step: `${step.method} ${step.path}`, status, body });
  }
  return answers;
}

describe('the provider endpoints of the test fake', () => {
  let server: RealServer;
  beforeAll(async () => {
    server = await startRealServer();
  }, 20_000);
  afterAll(() => server?.stop());

  it('answer the scenario as the real server does', async () => {
    const real = await play(server.send);
    const fake = createProviderServer();
    const faked = await play(async (method, path, body) => {
      const response = fake.answer(method, path, body);
      return { status: response.status, text: await response.text() };
    });
    expect(faked).toEqual(real);
  });
});
