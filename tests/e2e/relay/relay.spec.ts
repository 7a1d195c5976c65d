// The server's local model relay (/proxy) as an outside tool uses it: the
// official Messages client library, unmodified, pointed at the real
// vesper-sidecar, with the fake model service behind it as the active
// provider (OpenAI chat format, so every answer is translated). The client
// must be able to rely on what the service said: how long to wait before a
// retry, its rate-limit state, one Content-Type per answer; and the
// provider's key never leaves the server.
import Anthropic from '@anthropic-ai/sdk';
import { expect, test } from '@playwright/test';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startFakeModel, type FakeModel } from '../helpers/fakeModel';
import { startSidecar, type Sidecar } from '../helpers/sidecar';

const KEY = 'sk-relay-provider-key-7d20c4e9';
const MODEL = 'fake-relay-model';

interface Exchange {
  started: number;
  answered: number;
  status: number;
  headers: Headers;
}

test.describe.configure({ mode: 'serial' });

let service: FakeModel;
let sidecar: Sidecar;
/** Every HTTP exchange the client library made, in order. */
const exchanges: Exchange[] = [];
/** Texts the client was handed back on failures, for the secrets check. */
const errorTexts: string[] = [];

// The library's own fetch, watched: when each attempt left and what came back.
const watchedFetch: typeof fetch = async (input, init) => {
  const started = Date.now();
  const response = await fetch(input, init);
  exchanges.push({ started, answered: Date.now(), status: response.status, headers: response.headers });
  return response;
};

function client(maxRetries = 2): Anthropic {
  return new Anthropic({ baseURL: `${sidecar.url}/proxy`, apiKey: 'proxy-managed', maxRetries, fetch: watchedFetch });
}

async function queueReply(reply: Record<string, unknown>): Promise<void> {
  const response = await fetch(`${service.url}/_fake/replies`, { method: 'POST', body: JSON.stringify(reply) });
  expect(response.ok).toBe(true);
}

async function api(method: string, route: string, body?: unknown): Promise<Record<string, unknown>> {
  const response = await fetch(`${sidecar.url}${route}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  expect(response.ok, `${method} ${route}: ${response.status}`).toBe(true);
  return (await response.json()) as Record<string, unknown>;
}

async function caught(work: Promise<unknown>): Promise<InstanceType<typeof Anthropic.APIError>> {
  const error = await work.then(
    () => null,
    (failure: unknown) => failure,
  );
  expect(error).toBeInstanceOf(Anthropic.APIError);
  const apiError = error as InstanceType<typeof Anthropic.APIError>;
  errorTexts.push(apiError.message, JSON.stringify(apiError.error ?? null));
  return apiError;
}

test.beforeAll(async () => {
  service = await startFakeModel({ key: KEY, models: [MODEL] });
  sidecar = await startSidecar();
  const created = await api('POST', '/api/providers', {
    presetId: 'custom',
    name: 'Relay test',
    apiKey: KEY,
    authStrategy: 'api_key',
    baseUrl: `${service.url}/v1`,
    apiFormat: 'openai_chat',
    models: { main: MODEL },
  });
  const provider = created.provider as { id: string };
  await api('POST', `/api/providers/${provider.id}/activate`);
});

test.afterAll(async () => {
  await sidecar?.stop();
  await service?.stop();
});

test.beforeEach(() => {
  exchanges.length = 0;
});

test("retries wait as long as the service's retry-after asked", async () => {
  await queueReply({ status: 429, retryAfter: 2 });
  const message = await client().messages.create({
    model: MODEL,
    max_tokens: 64,
    messages: [{ role: 'user', content: 'hello relay' }],
  });
  expect(message.content).toEqual([{ type: 'text', text: 'You said: hello relay' }]);

  expect(exchanges.map((exchange) => exchange.status)).toEqual([429, 200]);
  expect(exchanges[0].headers.get('retry-after')).toBe('2');
  // Without the service's wait the library would come back after about half a second.
  const waited = exchanges[1].started - exchanges[0].answered;
  expect(waited).toBeGreaterThanOrEqual(1_900);
  const received = await service.requests();
  expect(received).toHaveLength(2);
  expect(received.every((request) => request.headers.authorization === '[present]')).toBe(true);
});

test('a streamed answer arrives whole', async () => {
  const stream = client().messages.stream({
    model: MODEL,
    max_tokens: 64,
    messages: [{ role: 'user', content: 'stream me' }],
  });
  let text = '';
  stream.on('text', (delta) => {
    text += delta;
  });
  const message = await stream.finalMessage();
  expect(text).toBe('You said: stream me');
  expect(message.content).toEqual([{ type: 'text', text: 'You said: stream me' }]);
  expect(message.stop_reason).toBe('end_turn');
  expect(exchanges).toHaveLength(1);
  expect(exchanges[0].headers.get('content-type')).toBe('text/event-stream');
});

test('a refusal has one Content-Type and the rate-limit headers, streamed or not', async () => {
  for (const streamed of [true, false]) {
    await test.step(streamed ? 'streamed' : 'whole', async () => {
      exchanges.length = 0;
      await queueReply({
        status: 429,
        retryAfter: 30,
        headers: { 'x-ratelimit-remaining-requests': '0', 'x-ratelimit-reset-requests': '30s' },
      });
      const error = await caught(
        client(0).messages.create({
          model: MODEL,
          max_tokens: 64,
          stream: streamed,
          messages: [{ role: 'user', content: 'too fast' }],
        }),
      );
      expect(error).toBeInstanceOf(Anthropic.RateLimitError);
      expect(exchanges).toHaveLength(1);
      // Two Content-Type headers would read "text/event-stream, application/json" here.
      expect(exchanges[0].headers.get('content-type')).toBe('application/json');
      expect(error.headers?.get('retry-after')).toBe('30');
      expect(error.headers?.get('x-ratelimit-remaining-requests')).toBe('0');
      expect(error.headers?.get('x-ratelimit-reset-requests')).toBe('30s');
    });
  }

  // An error that is not worth retrying is not retried.
  exchanges.length = 0;
  const refused = await caught(
    client().messages.create({ model: 'no-such-model', max_tokens: 64, messages: [{ role: 'user', content: 'x' }] }),
  );
  expect(refused.status).toBe(404);
  expect(exchanges).toHaveLength(1);
});

test('the provider key stays in the server: not in its log nor in any error text', async () => {
  // A service that quotes the key back in its refusal.
  await queueReply({ status: 401, errorMessage: `Incorrect API key provided: ${KEY}` });
  const error = await caught(
    client().messages.create({ model: MODEL, max_tokens: 64, messages: [{ role: 'user', content: 'who am I' }] }),
  );
  expect(error.status).toBe(401);

  expect(errorTexts.length).toBeGreaterThan(0);
  for (const text of errorTexts) expect(text.includes(KEY), 'an error text held the key').toBe(false);
  expect(sidecar.logs().includes(KEY), "the server's output held the key").toBe(false);
  const logFile = await readFile(path.join(sidecar.configDir, 'diagnostics', 'server.log'), 'utf8').catch(() => '');
  expect(logFile.includes(KEY), "the server's log file held the key").toBe(false);
});
