import { ApiError } from './errors';

const DEFAULT_BASE_URL = 'http://127.0.0.1:3456';
const DEFAULT_TIMEOUT_MS = 30000;
const DIAGNOSTICS_PATH = '/api/diagnostics';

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

/** Server-supplied links: absolute addresses pass (normalised), paths hang off the base address. */
export function resolveUrl(pathOrUrl: string): string {
  if (isAbsoluteUrl(pathOrUrl)) {
    try {
      return new URL(pathOrUrl).toString();
    } catch {
      return pathOrUrl;
    }
  }
  return baseUrl + (pathOrUrl.startsWith('/') ? pathOrUrl : `/${pathOrUrl}`);
}

function headers(): Record<string, string> {
  const result: Record<string, string> = { 'Content-Type': 'application/json' };
  if (authToken) result.Authorization = `Bearer ${authToken}`;
  return result;
}

/** Replaces every occurrence of the token inside texts, arrays and plain objects. */
export function redact<T>(value: T, token: string | null = authToken): T {
  if (!token) return value;
  if (typeof value === 'string') return value.split(token).join('[redacted]') as T;
  if (Array.isArray(value)) return value.map((item) => redact(item, token)) as T;
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[key] = redact(item, token);
    return out as T;
  }
  return value;
}

export interface DiagnosticEvent {
  type: string;
  severity: 'warn' | 'error';
  summary: string;
  details: Record<string, unknown>;
}

/** Best effort: never throws, never times out, never reports itself. */
export async function postDiagnosticEvent(event: DiagnosticEvent): Promise<void> {
  try {
    const response = await fetch(`${baseUrl}${DIAGNOSTICS_PATH}/events`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify(event),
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
