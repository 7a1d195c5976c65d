import { apiClient } from './client';

/** One element of the server's session list. */
export interface SessionSummary {
  id: string;
  title: string;
  createdAt: string;
  modifiedAt: string;
  messageCount: number;
  projectPath: string;
  workDir: string | null;
  projectRoot: string | null;
  workDirExists: boolean;
  zelvoProjectKey: string | null;
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** Tolerates missing or mistyped fields so one odd entry cannot break the sidebar. */
export function toSessionSummary(raw: unknown): SessionSummary | null {
  if (!raw || typeof raw !== 'object') return null;
  const entry = raw as Record<string, unknown>;
  if (typeof entry.id !== 'string' || entry.id === '') return null;
  return {
    id: entry.id,
    title: text(entry.title),
    createdAt: text(entry.createdAt),
    modifiedAt: text(entry.modifiedAt),
    messageCount: typeof entry.messageCount === 'number' ? entry.messageCount : 0,
    projectPath: text(entry.projectPath),
    workDir: textOrNull(entry.workDir),
    projectRoot: textOrNull(entry.projectRoot),
    workDirExists: entry.workDirExists !== false,
    zelvoProjectKey: textOrNull(entry.zelvoProjectKey),
  };
}

function queryString(params: Record<string, string | number | undefined>): string {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined) query.set(name, String(value));
  }
  const encoded = query.toString();
  return encoded ? `?${encoded}` : '';
}

export async function listSessions(params: { limit?: number; offset?: number; project?: string } = {}) {
  const suffix = queryString({ project: params.project, limit: params.limit, offset: params.offset });
  const result = await apiClient.get<{ sessions?: unknown[] }>(`/api/sessions${suffix}`);
  const raw = Array.isArray(result?.sessions) ? result.sessions : [];
  return raw.map(toSessionSummary).filter((session): session is SessionSummary => session !== null);
}

export interface RepositoryChoice {
  branch: string;
  worktree: boolean;
}

export interface CreateSessionRequest {
  workDir?: string;
  repository?: RepositoryChoice;
  zelvoProjectKey?: string;
}

export interface CreatedSession {
  sessionId: string;
  workDir: string | null;
}

export async function createSession(request: CreateSessionRequest): Promise<CreatedSession> {
  const body: Record<string, unknown> = {};
  if (request.workDir) body.workDir = request.workDir;
  if (request.repository) body.repository = request.repository;
  if (request.zelvoProjectKey) body.zelvoProjectKey = request.zelvoProjectKey;
  const result = await apiClient.post<{ sessionId?: unknown; workDir?: unknown }>('/api/sessions', body);
  if (typeof result?.sessionId !== 'string' || result.sessionId === '') {
    throw new Error('The server did not return a session id');
  }
  return { sessionId: result.sessionId, workDir: textOrNull(result.workDir) };
}

export interface BranchedSession {
  sessionId: string;
  title: string | null;
  workDir: string | null;
}

/** A new session that continues the conversation up to one of its stored messages. */
export async function branchSession(id: string, targetMessageId: string, title?: string): Promise<BranchedSession> {
  const result = await apiClient.post<{ sessionId?: unknown; title?: unknown; workDir?: unknown }>(
    `/api/sessions/${encodeURIComponent(id)}/branch`,
    { targetMessageId, ...(title ? { title } : {}) },
  );
  if (typeof result?.sessionId !== 'string' || result.sessionId === '') {
    throw new Error('The server did not return a session id');
  }
  return { sessionId: result.sessionId, title: textOrNull(result.title), workDir: textOrNull(result.workDir) };
}

export async function renameSession(id: string, title: string): Promise<void> {
  await apiClient.patch(`/api/sessions/${encodeURIComponent(id)}`, { title });
}

export async function deleteSession(id: string): Promise<void> {
  await apiClient.delete(`/api/sessions/${encodeURIComponent(id)}`);
}

export interface BatchDeleteResult {
  successes: string[];
  failures: unknown[];
}

export async function batchDeleteSessions(sessionIds: string[]): Promise<BatchDeleteResult> {
  const unique = [...new Set(sessionIds.filter((id) => id !== ''))];
  const result = await apiClient.post<{ successes?: unknown; failures?: unknown }>(
    '/api/sessions/batch-delete',
    {
      sessionIds: unique,
    },
  );
  const successes = Array.isArray(result?.successes)
    ? result.successes.filter((id): id is string => typeof id === 'string')
    : [];
  return { successes, failures: Array.isArray(result?.failures) ? result.failures : [] };
}

export interface RecentProject {
  projectPath: string;
  realPath: string;
  projectName: string;
  repoName: string;
  isGit: boolean;
}

export async function listRecentProjects(limit?: number): Promise<RecentProject[]> {
  const result = await apiClient.get<{ projects?: unknown[] }>(
    `/api/sessions/recent-projects${queryString({ limit })}`,
  );
  const raw = Array.isArray(result?.projects) ? result.projects : [];
  return raw.flatMap((item) => {
    if (!item || typeof item !== 'object') return [];
    const entry = item as Record<string, unknown>;
    const projectPath = text(entry.projectPath);
    if (projectPath === '') return [];
    return [
      {
        projectPath,
        realPath: text(entry.realPath, projectPath),
        projectName: text(entry.projectName),
        repoName: text(entry.repoName),
        isGit: entry.isGit === true,
      },
    ];
  });
}

export interface BranchInfo {
  name: string;
  remoteRef: string | null;
  checkedOut: boolean;
  worktreePath: string | null;
}

export interface RepositoryContext {
  state: string;
  currentBranch: string | null;
  defaultBranch: string | null;
  dirty: boolean;
  branches: BranchInfo[];
}

export async function getRepositoryContext(workDir: string): Promise<RepositoryContext> {
  const result = await apiClient.get<Record<string, unknown>>(
    `/api/sessions/repository-context${queryString({ workDir })}`,
  );
  const branches = Array.isArray(result?.branches) ? result.branches : [];
  return {
    state: text(result?.state, 'error'),
    currentBranch: textOrNull(result?.currentBranch),
    defaultBranch: textOrNull(result?.defaultBranch),
    dirty: result?.dirty === true,
    branches: branches.flatMap((item) => {
      if (!item || typeof item !== 'object') return [];
      const entry = item as Record<string, unknown>;
      if (typeof entry.name !== 'string' || entry.name === '') return [];
      return [
        {
          name: entry.name,
          remoteRef: textOrNull(entry.remoteRef),
          checkedOut: entry.checkedOut === true,
          worktreePath: textOrNull(entry.worktreePath),
        },
      ];
    }),
  };
}
