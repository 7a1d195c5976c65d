import { apiClient, getDefaultBaseUrl, setAuthToken, setBaseUrl, TOKEN_QUERY_PARAMS } from './client';
import { invoke, isDesktopRuntime } from './desktop';
import { H5ConnectionRequiredError } from './errors';
import { readStorage, removeStorage, STORAGE_KEYS, writeStorage } from '../state/storage';

export { isDesktopRuntime };

const HEALTH_ATTEMPTS = 30;
const HEALTH_RETRY_DELAY_MS = 250;
// A silent address (a port that accepts and never answers, a dropped route)
// would otherwise hold each probe for minutes: every probe has its own
// time-out, and the whole wait for health ends after about ten seconds.
const PROBE_TIMEOUT_MS = 3000;
const HEALTH_DEADLINE_MS = 10000;
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '::1']);
const MISSING_TOKEN_MESSAGE = 'Enter your H5 token to continue.';

/** Trimmed absolute address without one trailing "/"; null when unparsable. */
export function normalizeServerUrl(value: string | null | undefined): string | null {
  const trimmed = (value ?? '').trim();
  if (trimmed === '') return null;
  try {
    new URL(trimmed);
  } catch {
    return null;
  }
  return trimmed.endsWith('/') ? trimmed.slice(0, -1) : trimmed;
}

export function isLoopbackAddress(address: string): boolean {
  try {
    const host = new URL(address).hostname.replace(/^\[|\]$/g, '').toLowerCase();
    return LOOPBACK_HOSTS.has(host);
  } catch {
    return false;
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface ProbeAnswer {
  status: number;
  ok: boolean;
  contentType: string;
  body: string;
}

/**
 * One GET without caching or headers. The time-out covers the body too: a
 * server that sends its headers and then stalls is as silent as one that
 * never answers.
 */
async function probe(url: string, timeoutMs: number): Promise<ProbeAnswer> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(url, { cache: 'no-store', signal: controller.signal });
    const body = await response.text();
    return {
      status: response.status,
      ok: response.ok,
      contentType: response.headers.get('content-type') ?? '',
      body,
    };
  } catch (failure) {
    if (!controller.signal.aborted) throw failure;
    throw new Error(`timed out waiting for ${url}`);
  } finally {
    clearTimeout(timer);
  }
}

async function checkHealthOnce(address: string, timeoutMs: number): Promise<void> {
  const healthUrl = `${address}/health`;
  const answer = await probe(healthUrl, timeoutMs);
  if (!answer.ok) throw new Error(`healthcheck returned ${answer.status}`);
  if (!answer.contentType.toLowerCase().includes('application/json')) {
    throw new Error(`healthcheck returned non-JSON response from ${healthUrl}`);
  }
  let body: unknown;
  try {
    body = JSON.parse(answer.body);
  } catch {
    throw new Error(`healthcheck returned invalid response from ${healthUrl}`);
  }
  if (!body || typeof body !== 'object' || (body as { status?: unknown }).status !== 'ok') {
    throw new Error(`healthcheck returned invalid response from ${healthUrl}`);
  }
}

/** Up to 30 health probes, 250 ms apart, within about ten seconds in all. */
export async function waitForServerHealth(address: string): Promise<void> {
  const deadline = Date.now() + HEALTH_DEADLINE_MS;
  let lastFailure: unknown = null;
  for (let attempt = 1; attempt <= HEALTH_ATTEMPTS; attempt += 1) {
    const remaining = deadline - Date.now();
    if (remaining <= 0) break;
    try {
      await checkHealthOnce(address, Math.min(PROBE_TIMEOUT_MS, remaining));
      return;
    } catch (failure) {
      lastFailure = failure;
    }
    await sleep(HEALTH_RETRY_DELAY_MS);
  }
  const detail = lastFailure instanceof Error ? lastFailure.message : lastFailure ? String(lastFailure) : '';
  throw new Error(detail ? `Server healthcheck failed: ${detail}` : 'Server healthcheck failed');
}

/**
 * On a loopback page only a 401 from /api/status means a token is needed; any
 * other answer, and no answer at all, lets the page go on with the address.
 */
async function statusAsksForToken(address: string): Promise<boolean> {
  try {
    return (await probe(`${address}/api/status`, PROBE_TIMEOUT_MS)).status === 401;
  } catch {
    return false;
  }
}

function clearSavedToken(): void {
  removeStorage(STORAGE_KEYS.h5Token);
  setAuthToken(null);
}

function isUnauthorized(failure: unknown): boolean {
  const status = (failure as { status?: unknown } | null)?.status;
  const message = failure instanceof Error ? failure.message : String(failure);
  return status === 401 || message.includes('401') || message.toLowerCase().includes('unauthorized');
}

export function toConnectionError(failure: unknown, address: string): H5ConnectionRequiredError {
  if (failure instanceof H5ConnectionRequiredError) return failure;
  const message = failure instanceof Error ? failure.message : String(failure);
  if (message.startsWith('Server healthcheck failed')) {
    return new H5ConnectionRequiredError(
      `Unable to reach ${address}. Check the server URL or network access.`,
      address,
      'unreachable',
    );
  }
  if (isUnauthorized(failure)) {
    return new H5ConnectionRequiredError('The saved H5 token is no longer valid.', address, 'invalid-token');
  }
  return new H5ConnectionRequiredError('Unable to verify the H5 access token.', address, 'verify-failed');
}

async function verifyToken(address: string): Promise<void> {
  try {
    await apiClient.post('/api/h5-access/verify', {});
  } catch (failure) {
    clearSavedToken();
    throw toConnectionError(failure, address);
  }
}

async function initializeDesktopConnection(): Promise<string> {
  try {
    const address = await invoke<string>('get_server_url');
    setBaseUrl(address);
    setAuthToken(null);
    await waitForServerHealth(address);
    return address;
  } catch (failure) {
    console.error('[desktop] Failed to initialize desktop server URL', failure);
    let message =
      failure instanceof Error ? failure.message : `desktop server startup failed: ${String(failure)}`;
    if (message === '') message = `desktop server startup failed (fallback would be ${getDefaultBaseUrl()})`;
    throw new Error(message);
  }
}

function pageOrigin(): string | null {
  const { protocol, origin } = window.location;
  return protocol === 'http:' || protocol === 'https:' ? origin : null;
}

/** A token handed over in the address should not stay visible there or in the history. */
function removeTokenFromAddress(): void {
  const url = new URL(window.location.href);
  if (!TOKEN_QUERY_PARAMS.some((name) => url.searchParams.has(name))) return;
  for (const name of TOKEN_QUERY_PARAMS) url.searchParams.delete(name);
  window.history.replaceState(window.history.state, '', url.toString());
}

async function initializeBrowserConnection(): Promise<string> {
  const query = new URLSearchParams(window.location.search);
  const queryToken = (query.get('h5Token') ?? query.get('token') ?? '').trim() || null;
  removeTokenFromAddress();
  const address =
    normalizeServerUrl(query.get('serverUrl')) ??
    pageOrigin() ??
    normalizeServerUrl(readStorage(STORAGE_KEYS.h5ServerUrl)) ??
    getDefaultBaseUrl();
  const token = queryToken ?? ((readStorage(STORAGE_KEYS.h5Token) ?? '').trim() || null);
  const needsToken = !isLoopbackAddress(address);

  setBaseUrl(address);
  setAuthToken(needsToken ? token : null);
  if (needsToken) writeStorage(STORAGE_KEYS.h5ServerUrl, address);

  try {
    await waitForServerHealth(address);
  } catch (failure) {
    if (!needsToken) throw failure;
    clearSavedToken();
    throw toConnectionError(failure, address);
  }

  if (!needsToken) {
    if (await statusAsksForToken(address)) {
      throw new H5ConnectionRequiredError(MISSING_TOKEN_MESSAGE, address, 'missing-token');
    }
    return address;
  }
  if (!token) {
    clearSavedToken();
    throw new H5ConnectionRequiredError(MISSING_TOKEN_MESSAGE, address, 'missing-token');
  }
  await verifyToken(address);
  if (queryToken) writeStorage(STORAGE_KEYS.h5Token, queryToken);
  return address;
}

/** Finds the agent server for this page and prepares the client; returns its base address. */
export function initializeServerConnection(): Promise<string> {
  return isDesktopRuntime() ? initializeDesktopConnection() : initializeBrowserConnection();
}

/** The H5 connect screen's submission. */
export async function connectWithH5Token(serverUrl: string, token: string): Promise<string> {
  const address = normalizeServerUrl(serverUrl);
  const trimmedToken = token.trim();
  if (!address) throw new Error('Enter a valid server URL.');
  if (!trimmedToken) throw new Error('Enter your H5 access token.');
  setBaseUrl(address);
  setAuthToken(trimmedToken);
  writeStorage(STORAGE_KEYS.h5ServerUrl, address);
  try {
    await waitForServerHealth(address);
  } catch (failure) {
    clearSavedToken();
    throw toConnectionError(failure, address);
  }
  await verifyToken(address);
  writeStorage(STORAGE_KEYS.h5Token, trimmedToken);
  return address;
}
