import { apiClient } from './client';

/** The sidebar preferences as the server stores them; values are checked by the caller. */
export interface ServerSidebarPreferences {
  exists: boolean;
  sidebar: unknown;
}

export async function getDesktopUiPreferences(): Promise<ServerSidebarPreferences> {
  const result = await apiClient.get<{ exists?: unknown; preferences?: { sidebar?: unknown } }>(
    '/api/desktop-ui/preferences',
  );
  return { exists: result?.exists === true, sidebar: result?.preferences?.sidebar ?? null };
}

export async function putSidebarPreferences(sidebar: object): Promise<void> {
  await apiClient.put('/api/desktop-ui/preferences/sidebar', sidebar);
}
