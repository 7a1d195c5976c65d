// "@" file search through the server, for the session's work folder. Answers that arrive after a
// newer search started are dropped.
import { useEffect, useState } from 'react';
import { apiClient } from '../../api/client';

export const MENTION_MAX_RESULTS = 200;
const SEARCH_DELAY_MS = 60;

export interface MentionEntry {
  name: string;
  path: string;
  isDirectory: boolean;
}

export async function searchWorkspaceFiles(search: string, workDir: string | null): Promise<MentionEntry[]> {
  const query = new URLSearchParams({ search, maxResults: String(MENTION_MAX_RESULTS), includeFiles: 'true' });
  if (workDir) query.set('path', workDir);
  const answer = await apiClient.get<{ entries?: unknown }>(`/api/filesystem/browse?${query.toString()}`);
  const entries = Array.isArray(answer?.entries) ? answer.entries : [];
  return entries.flatMap((item) => {
    if (!item || typeof item !== 'object') return [];
    const entry = item as Record<string, unknown>;
    if (typeof entry.path !== 'string') return [];
    const name = typeof entry.name === 'string' ? entry.name : (entry.path.split(/[\\/]/).pop() ?? entry.path);
    return [{ name, path: entry.path, isDirectory: entry.isDirectory === true || entry.type === 'directory' }];
  });
}

/** A path shown relative to the work folder when it lies inside it. */
export function relativeToWorkDir(path: string, workDir: string | null): string {
  if (!workDir) return path;
  const base = workDir.replace(/[\\/]+$/, '');
  if (path === base) return '';
  if (path.startsWith(`${base}/`) || path.startsWith(`${base}\\`)) return path.slice(base.length + 1);
  return path;
}

export interface MentionResults {
  entries: MentionEntry[];
  loading: boolean;
}

export function useMentionSearch(filter: string | null, workDir: string | null): MentionResults {
  const [results, setResults] = useState<MentionResults>({ entries: [], loading: false });
  useEffect(() => {
    if (filter === null) {
      setResults({ entries: [], loading: false });
      return;
    }
    let current = true;
    setResults((previous) => ({ ...previous, loading: true }));
    const timer = setTimeout(() => {
      searchWorkspaceFiles(filter, workDir)
        .then((entries) => current && setResults({ entries, loading: false }))
        .catch(() => current && setResults({ entries: [], loading: false }));
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [filter, workDir]);
  return results;
}
