export function messageOfBody(status: number, body: unknown): string {
  if (body && typeof body === 'object' && typeof (body as { message?: unknown }).message === 'string') {
    return (body as { message: string }).message;
  }
  if (typeof body === 'string' && body.trim() !== '') return body;
  return `API error ${status}`;
}

/** A non-2xx answer of the agent server. */
export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;

  constructor(status: number, body: unknown) {
    super(messageOfBody(status, body));
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

export type H5ConnectionReason = 'missing-token' | 'unreachable' | 'invalid-token' | 'verify-failed';

/** The browser needs (another) H5 token before it can talk to the server at `serverUrl`. */
export class H5ConnectionRequiredError extends Error {
  readonly serverUrl: string;
  readonly reason: H5ConnectionReason;

  constructor(message: string, serverUrl: string, reason: H5ConnectionReason) {
    super(message);
    this.name = 'H5ConnectionRequiredError';
    this.serverUrl = serverUrl;
    this.reason = reason;
  }
}

/** One-line description of any thrown value. */
export function describeValue(value: unknown): string {
  if (value instanceof Error) return value.message || value.name;
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

/** The message of an error object, else the value's string form. */
export function errorMessage(value: unknown): string {
  return value instanceof Error ? value.message : String(value);
}
