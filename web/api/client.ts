import { ApiError } from './errors';
import { readStorage, STORAGE_KEYS } from '../state/storage';

const DEFAULT_BASE_URL = 'http://127.0.0.1:3456';
const DEFAULT_TIMEOUT_MS = 30000;
const DIAGNOSTICS_PATH = '/api/diagnostics';
const REDACTED = '[redacted]';
/** Query parameters that may carry an H5 token in the page address. */
export const TOKEN_QUERY_PARAMS = ['h5Token', 'token'] as const;

let baseUrl = DEFAULT_BASE_URL;
let authToken: string | null = null;

export function setBaseUrl(address: string): void {
  baseUrl = address.endsWith('/') ? address.slice(0, -1) : address;
}

export function getBaseUrl(): string {
  return baseUrl;
}

export function getDefaultBaseUrl(): string {
  return DEFAULT_BASE_URL;
}

export function setAuthToken(value: string | null | undefined): void {
  const trimmed = (value ?? '').trim();
  authToken = trimmed === '' ? null : trimmed;
}

export function getAuthToken(): string | null {
  return authToken;
}

function isAbsoluteUrl(value: string): boolean {
  return /^[a-z][a-z0-9+.-]*:/i.test(value);
}

const WEB_PROTOCOLS = new Set(['http:', 'https:']);

/**
 * Server-supplied links: paths hang off the base address; absolute addresses
 * pass (normalised) only when they are http or https. Anything else (a
 * `javascript:`, `data:` or `file:` address, or an unparsable one) gives null,
 * so it never ends up in a link or an image.
 */
export function resolveUrl(pathOrUrl: string): string | null {
  if (isAbsoluteUrl(pathOrUrl)) {
    try {
      const url = new URL(pathOrUrl);
      return WEB_PROTOCOLS.has(url.protocol) ? url.toString() : null;
    } catch {
      return null;
    }
  }
  return baseUrl + (pathOrUrl.startsWith('/') ? pathOrUrl : `/${pathOrUrl}`);
}

function headers(): Record<string, string> {
  const result: Record<string, string> = { 'Content-Type': 'application/json' };
  if (authToken) result.Authorization = `Bearer ${authToken}`;
  return result;
}

function redactWith<T>(value: T, secrets: readonly string[]): T {
  if (typeof value === 'string') {
    return secrets.reduce((text, secret) => text.split(secret).join(REDACTED), value as string) as T;
  }
  if (Array.isArray(value)) return value.map((item) => redactWith(item, secrets)) as T;
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[key] = redactWith(item, secrets);
    return out as T;
  }
  return value;
}

/** Replaces every occurrence of the token inside texts, arrays and plain objects. */
export function redact<T>(value: T, token: string | null = authToken): T {
  return token ? redactWith(value, [token]) : value;
}

/**
 * Every token this page knows of: the client's, a saved one, and one still in
 * the page address (an error can come before start-up has taken it from there).
 * Longest first, so a token that contains another is replaced whole.
 */
function knownSecrets(): string[] {
  const found = new Set<string>();
  const add = (value: string | null | undefined) => {
    const trimmed = (value ?? '').trim();
    if (trimmed === '') return;
    found.add(trimmed);
    found.add(encodeURIComponent(trimmed));
  };
  add(authToken);
  add(readStorage(STORAGE_KEYS.h5Token));
  // Both as written in the address and as decoded: a report may carry either.
  for (const pair of window.location.search.slice(1).split('&')) {
    const split = pair.indexOf('=');
    if (split < 0 || !(TOKEN_QUERY_PARAMS as readonly string[]).includes(pair.slice(0, split))) continue;
    const raw = pair.slice(split + 1);
    add(raw);
    add(new URLSearchParams(`v=${raw}`).get('v'));
  }
  return [...found].sort((a, b) => b.length - a.length);
}

/** A copy made only of JSON values (an error or class instance becomes its plain fields). */
function plainCopy(value: unknown): unknown {
  if (value === undefined) return undefined;
  try {
    return JSON.parse(JSON.stringify(value)) as unknown;
  } catch {
    return String(value);
  }
}

/** What leaves the page: plain JSON values, with every known token replaced. */
function redactEvent(event: DiagnosticEvent): DiagnosticEvent {
  const details: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(event.details)) details[key] = plainCopy(value);
  return redactWith({ ...event, summary: String(event.summary), details }, knownSecrets());
}

export interface DiagnosticEvent {
  type: string;
  severity: 'warn' | 'error';
  summary: string;
  details: Record<string, unknown>;
}

/** Best effort: never throws, never times out, never reports itself, never carries a token. */
export async function postDiagnosticEvent(event: DiagnosticEvent): Promise<void> {
  try {
    const response = await fetch(`${baseUrl}${DIAGNOSTICS_PATH}/events`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify(redactEvent(event)),
    });
    await response.text(); // completes the request; the answer itself is not needed
  } catch {
    // A server that is down loses its reports.
  }
}

function reportFailedRequest(method: string, path: string, error: unknown): void {
  if (path.startsWith(DIAGNOSTICS_PATH)) return;
  const errorName = error instanceof Error ? error.name : typeof error;
  const message = redact(error instanceof Error ? error.message : String(error));
  const details: Record<string, unknown> = { method, path, errorName, message };
  if (error instanceof ApiError) {
    details.status = error.status;
    details.response = redact(error.body);
  }
  void postDiagnosticEvent({
    type: 'client_api_request_failed',
    severity: 'warn',
    summary: `${method} ${path} failed: ${message}`,
    details,
  });
}

async function readErrorBody(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export interface RequestOptions {
  timeout?: number;
}

export async function request<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  options: RequestOptions = {},
): Promise<T> {
  const timeoutMs = options.timeout ?? DEFAULT_TIMEOUT_MS;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  try {
    const response = await fetch(baseUrl + path, {
      method,
      headers: headers(),
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: controller.signal,
    });
    if (!response.ok) throw new ApiError(response.status, await readErrorBody(response));
    if (response.status === 204) return undefined as T;
    return (await response.json()) as T;
  } catch (caught) {
    const failure = timedOut ? new Error(`Request timed out after ${Math.round(timeoutMs / 1000)}s`) : caught;
    reportFailedRequest(method, path, failure);
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

export const apiClient = {
  get: <T = unknown>(path: string, options?: RequestOptions) => request<T>('GET', path, undefined, options),
  post: <T = unknown>(path: string, body?: unknown, options?: RequestOptions) =>
    request<T>('POST', path, body, options),
  put: <T = unknown>(path: string, body?: unknown) => request<T>('PUT', path, body),
  patch: <T = unknown>(path: string, body?: unknown) => request<T>('PATCH', path, body),
  delete: <T = unknown>(path: string) => request<T>('DELETE', path),
};
