// Turns of a conversation and the server's checkpoints for them: which turn changed which files.
import { isAgentTask } from '../../conversation/backgroundTasks';
import type { Attachment, UIMessage } from '../../conversation/types';

export interface Turn {
  messageId: string;
  transcriptMessageId?: string;
  userMessageIndex: number;
  content: string;
  expectedContent: string;
  attachments: Attachment[];
  /** Position of the user message in the message list, and of the turn's last message. */
  startIndex: number;
  endIndex: number;
}

export interface TurnCheckpoint {
  target: { targetUserMessageId: string; userMessageIndex: number };
  code: { available: boolean; filesChanged: string[]; insertions: number; deletions: number };
  workDir?: string;
}

function isResponse(message: UIMessage): boolean {
  switch (message.type) {
    case 'assistant_text':
    case 'tool_use':
    case 'tool_result':
    case 'error':
    case 'task_summary':
      return true;
    case 'background_task':
      return !isAgentTask(message.task);
    default:
      return false;
  }
}

/** Every sent user message that got at least one response item before the next user message. */
export function deriveTurns(messages: readonly UIMessage[]): Turn[] {
  const turns: Turn[] = [];
  let userIndex = -1;
  let current: (Turn & { answered: boolean }) | null = null;
  const close = () => {
    if (current?.answered) {
      const { answered: _answered, ...turn } = current;
      turns.push(turn);
    }
  };
  messages.forEach((message, index) => {
    if (message.type === 'user_text') {
      if (message.pending) return;
      close();
      userIndex += 1;
      current = {
        messageId: message.id,
        ...(message.transcriptMessageId ? { transcriptMessageId: message.transcriptMessageId } : {}),
        userMessageIndex: userIndex,
        content: message.content,
        expectedContent: message.modelContent ?? message.content,
        attachments: message.attachments ?? [],
        startIndex: index,
        endIndex: index,
        answered: false,
      };
      return;
    }
    if (current) {
      current.endIndex = index;
      if (isResponse(message)) current.answered = true;
    }
  });
  close();
  return turns;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

/** Entries missing a typed field are ignored. */
export function readCheckpoints(value: unknown): TurnCheckpoint[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    if (!isObject(entry) || !isObject(entry.target) || !isObject(entry.code)) return [];
    const { target, code } = entry;
    if (typeof target.targetUserMessageId !== 'string' || typeof target.userMessageIndex !== 'number') return [];
    if (typeof code.available !== 'boolean' || !Array.isArray(code.filesChanged)) return [];
    if (typeof code.insertions !== 'number' || typeof code.deletions !== 'number') return [];
    if (!code.filesChanged.every((path) => typeof path === 'string')) return [];
    return [
      {
        target: { targetUserMessageId: target.targetUserMessageId, userMessageIndex: target.userMessageIndex },
        code: {
          available: code.available,
          filesChanged: code.filesChanged as string[],
          insertions: code.insertions,
          deletions: code.deletions,
        },
        ...(typeof entry.workDir === 'string' ? { workDir: entry.workDir } : {}),
      },
    ];
  });
}

export interface MatchedCheckpoint {
  turn: Turn;
  checkpoint: TurnCheckpoint;
  isLatest: boolean;
}

/**
 * Pairs checkpoints with turns: by the user message's id (its page id, or its transcript id once
 * the history gave it one), else by the turn's position. Only checkpoints with files to restore
 * are kept.
 */
export function matchCheckpoints(turns: readonly Turn[], checkpoints: readonly TurnCheckpoint[]): MatchedCheckpoint[] {
  const latest = turns[turns.length - 1];
  const matched: MatchedCheckpoint[] = [];
  for (const checkpoint of checkpoints) {
    const id = checkpoint.target.targetUserMessageId;
    const turn =
      turns.find((candidate) => candidate.messageId === id || (!!id && candidate.transcriptMessageId === id)) ??
      turns.find((candidate) => candidate.userMessageIndex === checkpoint.target.userMessageIndex);
    if (!turn || !checkpoint.code.available || checkpoint.code.filesChanged.length === 0) continue;
    if (matched.some((entry) => entry.turn.messageId === turn.messageId)) continue;
    matched.push({ turn, checkpoint, isLatest: turn === latest });
  }
  return matched;
}
