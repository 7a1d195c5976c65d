/** The session socket's address derived from the server's base address and the access token. */
export function sessionSocketUrl(baseUrl: string, sessionId: string, token: string | null): string {
  const url = new URL(baseUrl);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const basePath = url.pathname === '/' ? '' : url.pathname.replace(/\/$/, '');
  url.pathname = `${basePath}/ws/${encodeURIComponent(sessionId)}`;
  if (token) url.searchParams.set('token', token);
  else url.searchParams.delete('token');
  url.hash = '';
  return url.toString();
}
