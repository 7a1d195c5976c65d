// The provider endpoints of the agent server as a small state machine, for
// screen tests that need failures on demand. The contract test replays a
// scenario against this fake and the real server and requires the same
// answers, so the two cannot drift apart.
import { jsonResponse, stubFetch, type RecordedRequest } from '../../test/fetchStub';
import type { ProviderRecord } from './providerTypes';
import { PRESETS } from './testFixtures.test-support';

export interface FakeProviderServer {
  requests: RecordedRequest[];
  providers: ProviderRecord[];
  activeId: string | null;
  settings: Record<string, unknown>;
  /** "METHOD /path" routes that answer 500 until removed. */
  failures: Set<string>;
  /** Answers one request as the server would. */
  answer: (method: string, path: string, body: unknown) => Response;
}

function withMainFallback(models: Record<string, string | undefined>): ProviderRecord['models'] {
  const main = models.main ?? '';
  const slot = (value: string | undefined) => (value ? value : main);
  return { main, lite: slot(models.lite), pro: slot(models.pro), max: slot(models.max) };
}

/** A stored provider as the server returns it: every field present, unset ones null. */
function storedProvider(id: string, body: Partial<ProviderRecord>): ProviderRecord {
  return {
    id,
    presetId: body.presetId ?? 'custom',
    name: body.name ?? id,
    baseUrl: body.baseUrl ?? '',
    apiKey: body.apiKey ?? '',
    authStrategy: body.authStrategy ?? 'auth_token',
    apiFormat: body.apiFormat ?? 'hollin',
    // Empty model slots fall back to the main model, as the server stores them.
    models: withMainFallback({ main: '', lite: '', pro: '', max: '', ...body.models }),
    autoCompactWindow: body.autoCompactWindow ?? null,
    modelContextWindows: body.modelContextWindows ?? null,
    ...(body.notes ? { notes: body.notes } : {}),
  } as ProviderRecord;
}

const notFound = (id: string) => jsonResponse(404, { error: 'NOT_FOUND', message: `Provider not found: ${id}` });

export function createProviderServer(initial: {
  providers?: ProviderRecord[];
  activeId?: string | null;
  settings?: Record<string, unknown>;
} = {}): FakeProviderServer {
  let created = 0;
  const server: FakeProviderServer = {
    requests: [],
    providers: initial.providers ?? [],
    activeId: initial.activeId ?? null,
    settings: initial.settings ?? {},
    failures: new Set(),
    answer: (method, path, body) => {
      const route = `${method} ${path}`;
      if (server.failures.has(route)) return jsonResponse(500, { message: 'boom' });
      if (route === 'GET /api/providers')
        return jsonResponse(200, { providers: server.providers, activeId: server.activeId });
      if (route === 'GET /api/providers/presets') return jsonResponse(200, { presets: PRESETS });
      if (route === 'GET /api/providers/settings') return jsonResponse(200, server.settings);
      if (route === 'PUT /api/providers/settings') {
        server.settings = body as Record<string, unknown>;
        return jsonResponse(200, server.settings);
      }
      if (route === 'POST /api/providers') {
        created += 1;
        const provider = storedProvider(`new-${created}`, body as Partial<ProviderRecord>);
        server.providers = [...server.providers, provider];
        return jsonResponse(201, { provider });
      }
      if (route === 'POST /api/providers/official') {
        server.activeId = null;
        return jsonResponse(200, { ok: true, activeId: null });
      }
      const activate = /^POST \/api\/providers\/([\w-]+)\/activate$/.exec(route);
      if (activate) {
        const id = activate[1];
        if (id !== 'openai-official' && !server.providers.some((provider) => provider.id === id)) return notFound(id);
        server.activeId = id;
        return jsonResponse(200, { ok: true, activeId: id });
      }
      const one = /^(PUT|DELETE) \/api\/providers\/([\w-]+)$/.exec(route);
      if (one) {
        const [, verb, id] = one;
        const stored = server.providers.find((provider) => provider.id === id);
        if (!stored) return notFound(id);
        if (verb === 'PUT') {
          const provider = storedProvider(id, { ...stored, ...(body as Partial<ProviderRecord>) });
          server.providers = server.providers.map((item) => (item.id === id ? provider : item));
          return jsonResponse(200, { provider });
        }
        if (server.activeId === id)
          return jsonResponse(409, {
            error: 'CONFLICT',
            message: 'This provider is the default. Make another provider the default before deleting it.',
          });
        server.providers = server.providers.filter((provider) => provider.id !== id);
        return jsonResponse(200, { ok: true });
      }
      if (/\/test$/.test(path))
        return jsonResponse(200, {
          result: {
            connectivity: { success: true, latencyMs: 42.4 },
            proxy: { success: false, latencyMs: 0, error: 'no route' },
          },
        });
      if (path.startsWith('/api/tavlo')) return jsonResponse(200, { loggedIn: false });
      if (route === 'GET /api/models/current') return jsonResponse(200, { model: { id: 'whatever' } });
      return jsonResponse(200, {});
    },
  };
  return server;
}

/** The fake behind fetch, recording every request. */
export function installProviderServer(initial: Parameters<typeof createProviderServer>[0] = {}): FakeProviderServer {
  const server = createProviderServer(initial);
  server.requests = stubFetch((method, path, request) => server.answer(method, path, request.body)).requests;
  return server;
}
