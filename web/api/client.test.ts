import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient, redact, resolveUrl, setAuthToken, setBaseUrl } from './client';
import { ApiError } from './errors';
import { hangingFetch, jsonResponse, stubFetch, textResponse } from '../test/fetchStub';

const BASE = 'http://127.0.0.1:4100';

beforeEach(() => {
  setBaseUrl(BASE);
  setAuthToken(null);
});
afterEach(() => vi.useRealTimers());

const diagnosticsPosts = (requests: { url: string; body: unknown }[]) =>
  requests.filter((request) => request.url.endsWith('/api/diagnostics/events'));

describe('request addresses and headers', () => {
  it('joins a base address given with a trailing slash with a single slash', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, { ok: true }));
    setBaseUrl(`${BASE}/`);
    await apiClient.get('/api/status');
    expect(requests[0].url).toBe(`${BASE}/api/status`);
  });

  it('sends JSON and the bearer token only when one is set', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, {}));
    await apiClient.post('/api/a', { x: 1 });
    setAuthToken('  secret-token  ');
    await apiClient.put('/api/b', { y: 2 });
    expect(requests[0].headers).toEqual({ 'Content-Type': 'application/json' });
    expect(requests[0].body).toEqual({ x: 1 });
    expect(requests[1].headers.Authorization).toBe('Bearer secret-token');
    expect(requests[1].method).toBe('PUT');
  });

  it.each([
    ['icons/a.png', `${BASE}/icons/a.png`],
    ['/icons/a.png', `${BASE}/icons/a.png`],
    // Paths that look like other hosts or schemes stay paths on the agent server.
    ['//evil.example/x', `${BASE}//evil.example/x`],
    [' javascript:alert(1)', `${BASE}/ javascript:alert(1)`],
    ['https://example.org/x', 'https://example.org/x'],
    ['HTTP://Example.org', 'http://example.org/'],
    ['javascript:alert(1)', null],
    ['JavaScript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['file:///etc/passwd', null],
    ['vbscript:msgbox', null],
    ['blob:http://127.0.0.1/abc', null],
    ['http://[broken', null],
  ])('resolves %j to %j', (input, expected) => {
    expect(resolveUrl(input)).toBe(expected);
  });
});

describe('responses', () => {
  it.each([
    [
      'a JSON message',
      500,
      jsonResponse(500, { message: 'disk full' }),
      'disk full',
      { message: 'disk full' },
    ],
    ['an empty body', 404, textResponse(404, ''), 'API error 404', ''],
    ['a plain text body', 502, textResponse(502, 'Bad gateway'), 'Bad gateway', 'Bad gateway'],
    ['a blank text body', 400, textResponse(400, '   '), 'API error 400', '   '],
  ])('raises ApiError for %s', async (_name, status, response, message, body) => {
    stubFetch(() => response);
    const failure = await apiClient.get('/api/x').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ name: 'ApiError', status, message, body });
  });

  it('yields an empty result for 204 without reading the body', async () => {
    const response = textResponse(204, '');
    const json = vi.spyOn(response, 'json');
    stubFetch(() => response);
    await expect(apiClient.delete('/api/x')).resolves.toBeUndefined();
    expect(json).not.toHaveBeenCalled();
  });

  it('fails with the time-out text when the server never answers', async () => {
    vi.useFakeTimers();
    hangingFetch();
    const pending = apiClient.get('/api/slow', { timeout: 3000 }).catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(2999);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(((await pending) as Error).message).toBe('Request timed out after 3s');
  });
});

describe('failure reports', () => {
  it('reports a failed request with its status and response', async () => {
    const { requests } = stubFetch((_method, path) =>
      path === '/api/sessions' ? jsonResponse(500, { message: 'boom' }) : jsonResponse(200, {}),
    );
    await apiClient.get('/api/sessions').catch(() => {});
    const [report] = diagnosticsPosts(requests);
    expect(report.body).toEqual({
      type: 'client_api_request_failed',
      severity: 'warn',
      summary: 'GET /api/sessions failed: boom',
      details: {
        method: 'GET',
        path: '/api/sessions',
        errorName: 'ApiError',
        message: 'boom',
        status: 500,
        response: { message: 'boom' },
      },
    });
  });

  it('never reports failures of the diagnostics endpoints themselves', async () => {
    const { requests } = stubFetch(() => jsonResponse(500, { message: 'down' }));
    await apiClient.post('/api/diagnostics/events', {}).catch(() => {});
    await apiClient.get('/api/diagnostics/status').catch(() => {});
    expect(requests.map((request) => request.url)).toEqual([
      `${BASE}/api/diagnostics/events`,
      `${BASE}/api/diagnostics/status`,
    ]);
  });

  it('redacts the token from messages and nested response bodies', async () => {
    setAuthToken('tok-123');
    const body = {
      message: 'bad token tok-123',
      detail: { tried: ['tok-123', 7], note: 'x tok-123 y tok-123' },
    };
    const { requests } = stubFetch((_method, path) =>
      path === '/api/h5-access/verify' ? jsonResponse(401, body) : jsonResponse(200, {}),
    );
    await apiClient.post('/api/h5-access/verify').catch(() => {});
    const report = diagnosticsPosts(requests)[0].body as {
      summary: string;
      details: Record<string, unknown>;
    };
    expect(JSON.stringify(report)).not.toContain('tok-123');
    expect(report.details.message).toBe('bad token [redacted]');
    expect(report.details.response).toEqual({
      message: 'bad token [redacted]',
      detail: { tried: ['[redacted]', 7], note: 'x [redacted] y [redacted]' },
    });
  });

  it('leaves values alone without a token', () => {
    expect(redact({ a: 'tok' }, null)).toEqual({ a: 'tok' });
  });

  it('reports network errors by their error name', async () => {
    const { requests } = stubFetch((_method, path) => {
      if (path === '/api/x') throw new TypeError('Failed to fetch');
      return jsonResponse(200, {});
    });
    await expect(apiClient.get('/api/x')).rejects.toThrow('Failed to fetch');
    expect(diagnosticsPosts(requests)[0].body).toMatchObject({
      details: { errorName: 'TypeError', message: 'Failed to fetch' },
    });
  });
});
