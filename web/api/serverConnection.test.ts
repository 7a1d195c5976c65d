import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getAuthToken, getBaseUrl, setAuthToken } from './client';
import { H5ConnectionRequiredError } from './errors';
import {
  connectWithH5Token,
  initializeServerConnection,
  isLoopbackAddress,
  toConnectionError,
} from './serverConnection';
import { hangingFetch, jsonResponse, stubDesktop, stubFetch, textResponse } from '../test/fetchStub';

const REMOTE = 'http://192.168.1.20:3456';
const healthy = () => jsonResponse(200, { status: 'ok' });

function openPage(search: string) {
  window.history.replaceState(null, '', `/${search}`);
}

beforeEach(() => {
  setAuthToken(null);
  openPage('');
});
afterEach(() => {
  vi.useRealTimers();
  openPage('');
});

describe('loopback detection', () => {
  it.each([
    ['http://127.0.0.1:3456', true],
    ['http://LOCALHOST:80', true],
    ['http://[::1]:3456', true],
    ['http://192.168.1.20:3456', false],
    ['https://example.org', false],
  ])('%s → %s', (address, loopback) => expect(isLoopbackAddress(address)).toBe(loopback));
});

describe('browser start-up on a loopback page', () => {
  it('never sends a token, even one given in the address', async () => {
    openPage('?h5Token=abc');
    const { requests } = stubFetch((_method, path) =>
      path === '/health' ? healthy() : jsonResponse(200, {}),
    );
    await expect(initializeServerConnection()).resolves.toBe(window.location.origin);
    expect(getAuthToken()).toBeNull();
    expect(requests.every((request) => !('Authorization' in request.headers))).toBe(true);
    expect(requests.map((request) => new URL(request.url).pathname)).toEqual(['/health', '/api/status']);
  });

  it('asks for a token only when /api/status answers 401', async () => {
    stubFetch((_method, path) => (path === '/health' ? healthy() : jsonResponse(401, { message: 'no' })));
    const failure = await initializeServerConnection().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(H5ConnectionRequiredError);
    expect(failure).toMatchObject({ message: 'Enter your H5 token to continue.', reason: 'missing-token' });
  });

  it('gives up after 30 health attempts with the non-JSON message', async () => {
    vi.useFakeTimers();
    const { requests } = stubFetch(() => textResponse(200, 'hello'));
    const pending = initializeServerConnection().catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(30 * 250);
    const failure = (await pending) as Error;
    const origin = window.location.origin;
    expect(failure.message).toBe(
      `Server healthcheck failed: healthcheck returned non-JSON response from ${origin}/health`,
    );
    expect(requests).toHaveLength(30);
  });

  it.each([
    ['an error status', () => textResponse(503, 'down'), 'healthcheck returned 503'],
    [
      'a JSON body without status ok',
      () => jsonResponse(200, { status: 'starting' }),
      'healthcheck returned invalid response',
    ],
  ])('names %s in the final health failure', async (_name, answer, expected) => {
    vi.useFakeTimers();
    stubFetch(answer);
    const pending = initializeServerConnection().catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(30 * 250);
    expect(((await pending) as Error).message).toContain(expected);
  });
});

/** Headers arrive at once; the body never ends (until the request is abandoned). */
function stalledBody(init: RequestInit): Response {
  const body = new ReadableStream({
    start(controller) {
      init.signal?.addEventListener('abort', () =>
        controller.error(new DOMException('aborted', 'AbortError')),
      );
    },
  });
  return new Response(body, { status: 200, headers: { 'content-type': 'application/json' } });
}

/** A fetch that answers /health at once and treats /api/status with `status`. */
function healthyExceptStatus(status: (init: RequestInit) => Promise<Response>) {
  const fetchMock = vi.fn((input: RequestInfo | URL, init: RequestInit = {}) =>
    new URL(String(input)).pathname === '/health' ? Promise.resolve(healthy()) : status(init),
  );
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

describe('probe time-outs', () => {
  it.each([
    ['never answers', () => hangingFetch()],
    [
      'sends its headers, then stalls',
      () => {
        const fetchMock = vi.fn((_input: RequestInfo | URL, init: RequestInit = {}) =>
          Promise.resolve(stalledBody(init)),
        );
        vi.stubGlobal('fetch', fetchMock);
        return fetchMock;
      },
    ],
  ])('a server that %s fails the health wait in about ten seconds', async (_name, install) => {
    vi.useFakeTimers();
    const fetchMock = install();
    let settled = false;
    const pending = initializeServerConnection()
      .catch((error: Error) => error)
      .finally(() => {
        settled = true;
      });
    await vi.advanceTimersByTimeAsync(9000);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1500);
    expect(settled).toBe(true);
    expect(((await pending) as Error).message).toBe(
      `Server healthcheck failed: timed out waiting for ${window.location.origin}/health`,
    );
    // Each probe is abandoned after 3 s (the last one sooner, at the deadline).
    expect(fetchMock).toHaveBeenCalledTimes(4);
  });

  it('a silent remote server is reported as unreachable', async () => {
    vi.useFakeTimers();
    openPage(`?serverUrl=${encodeURIComponent(REMOTE)}&h5Token=tok`);
    hangingFetch();
    const pending = initializeServerConnection().catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(10_500);
    expect(await pending).toMatchObject({ reason: 'unreachable', serverUrl: REMOTE });
  });

  it.each([
    ['fails with a network error', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['never answers', (init: RequestInit) => hangingFetch()('', init)],
    ['stalls in its body', (init: RequestInit) => Promise.resolve(stalledBody(init))],
    ['answers 500', () => Promise.resolve(jsonResponse(500, { message: 'boom' }))],
  ])('on a loopback page a status probe that %s lets the page go on', async (_name, status) => {
    vi.useFakeTimers();
    healthyExceptStatus(status);
    const pending = initializeServerConnection();
    await vi.advanceTimersByTimeAsync(3000);
    await expect(pending).resolves.toBe(window.location.origin);
  });
});

describe('browser start-up against a remote server', () => {
  it('verifies the token from the address and saves it with the server address', async () => {
    openPage(`?serverUrl=${encodeURIComponent(`${REMOTE}/`)}&h5Token=good`);
    const { requests } = stubFetch((_method, path) =>
      path === '/health' ? healthy() : jsonResponse(200, { ok: true }),
    );
    await expect(initializeServerConnection()).resolves.toBe(REMOTE);
    expect(getBaseUrl()).toBe(REMOTE);
    const verify = requests.find((request) => request.url === `${REMOTE}/api/h5-access/verify`);
    expect(verify?.headers.Authorization).toBe('Bearer good');
    expect(localStorage.getItem('tavlo-h5-server-url')).toBe(REMOTE);
    expect(localStorage.getItem('tavlo-h5-token')).toBe('good');
    expect(window.location.search).toBe(`?serverUrl=${encodeURIComponent(`${REMOTE}/`)}`);
  });

  it('drops a rejected token and asks again', async () => {
    openPage(`?serverUrl=${encodeURIComponent(REMOTE)}`);
    localStorage.setItem('tavlo-h5-token', 'stale');
    stubFetch((_method, path) =>
      path === '/health' ? healthy() : jsonResponse(401, { message: 'Unauthorized' }),
    );
    const failure = await initializeServerConnection().catch((error: unknown) => error);
    expect(failure).toMatchObject({
      name: 'H5ConnectionRequiredError',
      message: 'The saved H5 token is no longer valid.',
      reason: 'invalid-token',
      serverUrl: REMOTE,
    });
    expect(localStorage.getItem('tavlo-h5-token')).toBeNull();
    expect(getAuthToken()).toBeNull();
  });

  it('asks for a token when none is known, without contacting verify', async () => {
    openPage(`?serverUrl=${encodeURIComponent(REMOTE)}`);
    const { requests } = stubFetch(() => healthy());
    await expect(initializeServerConnection()).rejects.toMatchObject({ reason: 'missing-token' });
    expect(requests.map((request) => new URL(request.url).pathname)).toEqual(['/health']);
  });
});

describe('mapping failures to connection errors', () => {
  it.each([
    [
      new Error('Server healthcheck failed: x'),
      'unreachable',
      `Unable to reach ${REMOTE}. Check the server URL or network access.`,
    ],
    [
      Object.assign(new Error('nope'), { status: 401 }),
      'invalid-token',
      'The saved H5 token is no longer valid.',
    ],
    [new Error('HTTP 401'), 'invalid-token', 'The saved H5 token is no longer valid.'],
    [new Error('UNAUTHORIZED caller'), 'invalid-token', 'The saved H5 token is no longer valid.'],
    [new Error('500 internal'), 'verify-failed', 'Unable to verify the H5 access token.'],
  ])('%s → %s', (failure, reason, message) => {
    expect(toConnectionError(failure, REMOTE)).toMatchObject({ reason, message, serverUrl: REMOTE });
  });
});

describe('connecting with a token from the form', () => {
  it.each([
    ['not a url', 'tok', 'Enter a valid server URL.'],
    [REMOTE, '   ', 'Enter your H5 access token.'],
  ])('rejects %j / %j', async (address, token, message) => {
    stubFetch(() => healthy());
    await expect(connectWithH5Token(address, token)).rejects.toThrow(message);
  });

  it('saves the token after the server accepts it', async () => {
    stubFetch((_method, path) => (path === '/health' ? healthy() : jsonResponse(200, {})));
    await expect(connectWithH5Token(` ${REMOTE}/ `, ' tok ')).resolves.toBe(REMOTE);
    expect(localStorage.getItem('tavlo-h5-token')).toBe('tok');
    expect(getAuthToken()).toBe('tok');
  });
});

describe('desktop start-up', () => {
  it('takes the address from the shell and never sends a token', async () => {
    stubDesktop({ get_server_url: () => 'http://127.0.0.1:5123' });
    setAuthToken('left-over');
    stubFetch(() => healthy());
    await expect(initializeServerConnection()).resolves.toBe('http://127.0.0.1:5123');
    expect(getAuthToken()).toBeNull();
  });

  it("passes the shell's start-up failure text on as the message", async () => {
    const text = 'agent server exited\n\nRecent server logs:\nline 1';
    stubDesktop({
      get_server_url: () => {
        throw text;
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(initializeServerConnection()).rejects.toThrow(text);
  });

  it('replaces an empty failure with the fallback text', async () => {
    stubDesktop({
      get_server_url: () => {
        throw '';
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(initializeServerConnection()).rejects.toThrow(
      'desktop server startup failed (fallback would be http://127.0.0.1:3456)',
    );
  });
});
