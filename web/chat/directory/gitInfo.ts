// Where a session runs: its folder, repository, branch and worktree, as the server reads them.
import { apiClient } from '../../api/client';

export interface SessionGitInfo {
  workDir: string | null;
  repoName: string | null;
  branch: string | null;
  worktree: { slug: string; path: string | null; sourceWorkDir: string | null } | null;
}

const textOrNull = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

export function readGitInfo(raw: unknown): SessionGitInfo {
  const answer = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const worktree = (answer.worktree && typeof answer.worktree === 'object' ? answer.worktree : {}) as Record<
    string,
    unknown
  >;
  const slug = textOrNull(worktree.slug);
  return {
    workDir: textOrNull(answer.workDir),
    repoName: textOrNull(answer.repoName),
    branch: textOrNull(answer.branch),
    worktree:
      worktree.enabled === true && slug
        ? { slug, path: textOrNull(worktree.path), sourceWorkDir: textOrNull(worktree.sourceWorkDir) }
        : null,
  };
}

export async function fetchGitInfo(sessionId: string): Promise<SessionGitInfo> {
  return readGitInfo(await apiClient.get(`/api/sessions/${encodeURIComponent(sessionId)}/git-info`));
}
