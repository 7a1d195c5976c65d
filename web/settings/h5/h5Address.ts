// The H5 address field and the phone link. The field edits only the host for
// LAN addresses (the server's port is kept); a full URL replaces everything,
// for reverse proxies and tunnels.

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

function parse(address: string | null): URL | null {
  if (!address) return null;
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** Loopback and private-network hosts, the ones a phone reaches on the same LAN. */
export function isLocalNetworkHost(host: string): boolean {
  if (host === 'localhost' || host === '127.0.0.1') return true;
  if (host.startsWith('10.') || host.startsWith('192.168.') || host.startsWith('169.254.')) return true;
  const match = /^172\.(\d+)\./.exec(host);
  return match !== null && Number(match[1]) >= 16 && Number(match[1]) <= 31;
}

/** What the field shows for the stored address: only the host of a LAN address with its port. */
export function shownHost(stored: string | null): string {
  const url = parse(stored);
  if (
    url &&
    (url.protocol === 'http:' || url.protocol === 'https:') &&
    url.port !== '' &&
    isLocalNetworkHost(url.hostname)
  ) {
    return url.hostname;
  }
  return stored ?? '';
}

/** The address to save for the typed text, or null to clear it. */
export function savedAddress(typed: string, stored: string | null): string | null {
  const text = typed.trim();
  if (text === '') return null;
  if (SCHEME.test(text)) return text;
  const url = parse(stored);
  if (!url) return text;
  const port = url.port !== '' ? `:${url.port}` : '';
  const path = url.pathname.replace(/\/+$/, '');
  return `${url.protocol}//${text}${port}${path}`;
}

/** The stored address's port, or null when it has none. */
export function storedPort(stored: string | null): string | null {
  const port = parse(stored)?.port;
  return port ? port : null;
}

/** The stored address's host name, or the raw value when it cannot be parsed. */
export function storedHost(stored: string): string {
  return parse(stored)?.hostname || stored;
}

/** The address saved by "Switch to {host}": the suggestion with the current port. */
export function suggestedAddress(suggestedHost: string, stored: string | null): string {
  const port = storedPort(stored);
  return `http://${suggestedHost}${port ? `:${port}` : ''}`;
}

/** The link a phone opens: the public address carrying itself and the token. */
export function phoneLink(publicBaseUrl: string, token: string): string {
  const base = publicBaseUrl.replace(/\/+$/, '');
  const url = parse(base);
  if (url) {
    url.searchParams.set('serverUrl', base);
    url.searchParams.set('h5Token', token);
    return url.toString();
  }
  const separator = base.includes('?') ? '&' : '?';
  return `${base}${separator}serverUrl=${encodeURIComponent(base)}&h5Token=${encodeURIComponent(token)}`;
}
