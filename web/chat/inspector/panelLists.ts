// The lists behind the "/mcp" and "/skills" panels. A server that does not offer the list yet
// (404) counts as an empty list rather than an error.
import { apiClient } from '../../api/client';
import { ApiError } from '../../api/errors';

export interface McpServerRow {
  name: string;
  scope: string;
  transport?: string;
  status?: string;
  statusLabel?: string;
  summary?: string;
  projectPath?: string;
}

export interface SkillRow {
  name: string;
  source?: string;
  description?: string;
  userInvocable?: boolean;
}

export const MCP_PANEL_SCOPES = ['user', 'local', 'project'] as const;
const SKILLS_TIMEOUT_MS = 120_000;

async function listOrEmpty<T>(load: () => Promise<T[]>): Promise<T[]> {
  try {
    return await load();
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return [];
    throw error;
  }
}

function withCwd(path: string, cwd: string | null): string {
  return cwd ? `${path}?${new URLSearchParams({ cwd }).toString()}` : path;
}

function objects(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((item): item is Record<string, unknown> => !!item && typeof item === 'object') : [];
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);

export function toMcpRow(record: Record<string, unknown>, cwd: string | null): McpServerRow | null {
  if (typeof record.name !== 'string' || typeof record.scope !== 'string') return null;
  const projectScoped = record.scope === 'local' || record.scope === 'project';
  return {
    name: record.name,
    scope: record.scope,
    transport: text(record.transport),
    status: text(record.status),
    statusLabel: text(record.statusLabel),
    summary: text(record.summary),
    projectPath: projectScoped ? (text(record.projectPath) ?? cwd ?? undefined) : undefined,
  };
}

export async function listMcpServers(cwd: string | null): Promise<McpServerRow[]> {
  return listOrEmpty(async () => {
    const answer = await apiClient.get<{ servers?: unknown }>(withCwd('/api/mcp', cwd));
    return objects(answer?.servers)
      .map((record) => toMcpRow(record, cwd))
      .filter((row): row is McpServerRow => !!row && (MCP_PANEL_SCOPES as readonly string[]).includes(row.scope));
  });
}

/** Every server's current status, asked in parallel; servers whose request failed keep their row. */
export async function refreshMcpStatuses(rows: McpServerRow[], cwd: string | null): Promise<McpServerRow[]> {
  const answers = await Promise.allSettled(
    rows.map((row) =>
      apiClient.get<{ server?: unknown }>(withCwd(`/api/mcp/${encodeURIComponent(row.name)}/status`, row.projectPath ?? cwd)),
    ),
  );
  return rows.map((row, index) => {
    const answer = answers[index];
    if (answer.status !== 'fulfilled') return row;
    const server = answer.value?.server;
    const updated = server && typeof server === 'object' ? toMcpRow(server as Record<string, unknown>, cwd) : null;
    return updated ? { ...row, ...updated, projectPath: row.projectPath } : row;
  });
}

export async function listUserSkills(cwd: string | null): Promise<SkillRow[]> {
  return listOrEmpty(async () => {
    const answer = await apiClient.get<{ skills?: unknown }>(withCwd('/api/skills', cwd), { timeout: SKILLS_TIMEOUT_MS });
    return objects(answer?.skills).flatMap((record) =>
      typeof record.name === 'string' && record.userInvocable === true
        ? [{ name: record.name, source: text(record.source), description: text(record.description), userInvocable: true }]
        : [],
    );
  });
}
