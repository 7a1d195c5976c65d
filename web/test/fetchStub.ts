import { vi } from 'vitest';

export interface RecordedRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

export function textResponse(status: number, body: string, contentType = 'text/plain'): Response {
  return new Response(status === 204 ? null : body, { status, headers: { 'content-type': contentType } });
}

/** Replaces fetch with a router over "METHOD path" (path without origin, query kept). */
export function stubFetch(
  route: (method: string, path: string, request: RecordedRequest) => Response | Promise<Response>,
) {
  const requests: RecordedRequest[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    const method = (init.method ?? 'GET').toUpperCase();
    const headers = { ...((init.headers as Record<string, string> | undefined) ?? {}) };
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
    const recorded = { url, method, headers, body };
    requests.push(recorded);
    const parsed = new URL(url);
    return route(method, parsed.pathname + parsed.search, recorded);
  });
  vi.stubGlobal('fetch', fetchMock);
  return { requests, fetchMock };
}

/** A fetch that never answers but honours its abort signal, like a hung server. */
export function hangingFetch() {
  const fetchMock = vi.fn(
    (_input: RequestInfo | URL, init: RequestInit = {}) =>
      new Promise<Response>((_resolve, reject) => {
        init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      }),
  );
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

/** Installs a fake shell bridge answering commands from a table; unknown commands reject. */
export function stubDesktop(commands: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, ((event: { event: string; payload: unknown }) => void)[]>();
  window.__ZELVO__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const handler = commands[cmd];
      if (!handler) throw `command not allowed: ${cmd}`;
      return handler(args);
    },
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () =>
        listeners.set(
          event,
          (listeners.get(event) ?? []).filter((item) => item !== handler),
        );
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  return { calls, emit, listeners };
}
