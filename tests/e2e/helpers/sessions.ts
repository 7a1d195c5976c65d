// Sessions made through the server's own API, so sidebar tests start from a known list.
import type { Sidecar } from './sidecar';

export interface ServerSession {
  id: string;
  title: string;
  modifiedAt: string;
  zelvoProjectKey: string | null;
}

export async function createServerSession(
  sidecar: Sidecar,
  body: { workDir?: string; zelvoProjectKey?: string; title?: string } = {},
): Promise<string> {
  const { title, ...create } = body;
  const response = await fetch(`${sidecar.url}/api/sessions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(create),
  });
  if (!response.ok) throw new Error(`creating a session failed: ${response.status} ${await response.text()}`);
  const { sessionId } = (await response.json()) as { sessionId: string };
  if (title) {
    const renamed = await fetch(`${sidecar.url}/api/sessions/${sessionId}`, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ title }),
    });
    if (!renamed.ok) throw new Error(`renaming a session failed: ${renamed.status}`);
  }
  return sessionId;
}

export async function serverSessions(sidecar: Sidecar): Promise<ServerSession[]> {
  const response = await fetch(`${sidecar.url}/api/sessions`);
  return ((await response.json()) as { sessions: ServerSession[] }).sessions;
}
