import { apiClient } from './client';

export interface SessionSummary {
  id: string;
  title?: string;
  [field: string]: unknown;
}

export async function listSessions(params: { limit?: number; offset?: number; project?: string } = {}) {
  const query = new URLSearchParams();
  if (params.project !== undefined) query.set('project', params.project);
  if (params.limit !== undefined) query.set('limit', String(params.limit));
  if (params.offset !== undefined) query.set('offset', String(params.offset));
  const encoded = query.toString();
  const suffix = encoded ? `?${encoded}` : '';
  const result = await apiClient.get<{ sessions?: SessionSummary[] }>(`/api/sessions${suffix}`);
  return Array.isArray(result?.sessions) ? result.sessions : [];
}
