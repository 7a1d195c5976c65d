// The checkpoint endpoints of a session: list, one file's diff, rewind, and the work folder.
import { apiClient } from '../../api/client';
import { readCheckpoints, type Turn, type TurnCheckpoint } from './turns';

const REWIND_TIMEOUT_MS = 60_000;

const sessionPath = (sessionId: string) => `/api/sessions/${encodeURIComponent(sessionId)}`;

export async function fetchCheckpoints(sessionId: string): Promise<TurnCheckpoint[]> {
  const answer = await apiClient.get<{ checkpoints?: unknown }>(`${sessionPath(sessionId)}/turn-checkpoints`);
  return readCheckpoints(answer?.checkpoints);
}

export async function fetchWorkspaceDir(sessionId: string): Promise<string | null> {
  try {
    const answer = await apiClient.get<{ workDir?: unknown }>(`${sessionPath(sessionId)}/workspace/status`);
    return typeof answer?.workDir === 'string' ? answer.workDir : null;
  } catch {
    return null; // a failed status counts as none
  }
}

export interface FileDiff {
  state: string;
  diff: string;
  error?: string;
}

export async function fetchFileDiff(
  sessionId: string,
  checkpoint: TurnCheckpoint,
  path: string,
): Promise<FileDiff> {
  const query = new URLSearchParams({ targetUserMessageId: checkpoint.target.targetUserMessageId });
  if (Number.isInteger(checkpoint.target.userMessageIndex))
    query.set('userMessageIndex', String(checkpoint.target.userMessageIndex));
  query.set('path', path);
  const answer = await apiClient.get<Record<string, unknown>>(
    `${sessionPath(sessionId)}/turn-checkpoints/diff?${query.toString()}`,
  );
  return {
    state: typeof answer?.state === 'string' ? answer.state : '',
    diff: typeof answer?.diff === 'string' ? answer.diff : '',
    ...(typeof answer?.error === 'string' && answer.error !== '' ? { error: answer.error } : {}),
  };
}

export interface RewindResult {
  messagesRemoved: number;
  codeAvailable: boolean;
  /** Files changed by the user after the agent, which the server left as they are. */
  keptFiles: string[];
  /** Files the server could not put back (too large to keep, saved content missing, write error). */
  failedFiles: string[];
}

const pathList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((path): path is string => typeof path === 'string') : [];

export async function rewindTurn(sessionId: string, turn: Turn): Promise<RewindResult> {
  const answer = await apiClient.post<Record<string, unknown>>(
    `${sessionPath(sessionId)}/rewind`,
    {
      // The stored id once the history gave the message one: the server knows those, not page ids.
      targetUserMessageId: turn.transcriptMessageId ?? turn.messageId,
      userMessageIndex: turn.userMessageIndex,
      expectedContent: turn.expectedContent,
    },
    { timeout: REWIND_TIMEOUT_MS },
  );
  const conversation = (answer?.conversation ?? {}) as Record<string, unknown>;
  const code = (answer?.code ?? {}) as Record<string, unknown>;
  return {
    messagesRemoved: typeof conversation.messagesRemoved === 'number' ? conversation.messagesRemoved : 0,
    codeAvailable: code.available === true,
    keptFiles: pathList(code.conflicts),
    failedFiles: pathList(code.failed),
  };
}
