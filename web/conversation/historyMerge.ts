// Joining the stored transcript with what was streamed live, so a reload never shows a message twice.
import type { UIMessage } from './types';

type TextMessage = Extract<UIMessage, { type: 'user_text' | 'assistant_text' }>;

function isText(message: UIMessage): message is TextMessage {
  return message.type === 'user_text' || message.type === 'assistant_text';
}

function sameText(a: TextMessage, b: TextMessage): boolean {
  return a.type === b.type && a.content.trim() === b.content.trim();
}

/**
 * Keeps the live list and enriches it: live texts without a transcript id take the id of the stored text
 * they match (same kind and trimmed content, in order), duplicates go, and finished goal events that
 * only the transcript knows are added.
 */
export function mergeHistoryIntoLive(live: UIMessage[], stored: UIMessage[]): UIMessage[] {
  const storedTexts = stored.filter(isText);
  const knownIds = new Set(
    live
      .filter(isText)
      .map((message) => message.transcriptMessageId)
      .filter(Boolean),
  );
  let cursor = 0;
  const enriched = live.map((message) => {
    if (!isText(message) || message.transcriptMessageId) return message;
    for (let index = cursor; index < storedTexts.length; index += 1) {
      const candidate = storedTexts[index];
      if (!candidate.transcriptMessageId || knownIds.has(candidate.transcriptMessageId)) continue;
      if (!sameText(candidate, message)) continue;
      cursor = index + 1;
      knownIds.add(candidate.transcriptMessageId);
      return { ...message, transcriptMessageId: candidate.transcriptMessageId } as UIMessage;
    }
    return message;
  });

  const seen = new Set<string>();
  const deduplicated = enriched.filter((message) => {
    if (!isText(message) || !message.transcriptMessageId) return true;
    const key = `${message.type}\u0000${message.transcriptMessageId}\u0000${message.content.trim()}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });

  const localGoalIds = new Set(deduplicated.filter((m) => m.type === 'goal_event').map((m) => m.id));
  const missingGoals = stored.filter(
    (message) =>
      message.type === 'goal_event' &&
      (message.action === 'completed' || message.action === 'cleared') &&
      !localGoalIds.has(message.id),
  );
  return missingGoals.length > 0 ? [...deduplicated, ...missingGoals] : deduplicated;
}

/** After a turn: a reply newer than the last stored user message still waits for its transcript id. */
export function replyAwaitsTranscriptId(messages: UIMessage[]): boolean {
  let afterStoredUser = false;
  for (const message of messages) {
    if (message.type === 'user_text') afterStoredUser = !!message.transcriptMessageId;
    else if (afterStoredUser && message.type === 'assistant_text' && !message.transcriptMessageId)
      return true;
  }
  return false;
}

/** The tasks of the transcript's last TodoWrite, and whether the user wrote after the last task tool call. */
export function lastTodoWrite(messages: UIMessage[]): { todos: unknown; userWroteSince: boolean } | null {
  let lastTaskToolIndex = -1;
  let todos: unknown = undefined;
  messages.forEach((message, index) => {
    if (message.type !== 'tool_use') return;
    if (['TodoWrite', 'TaskCreate', 'TaskUpdate'].includes(message.toolName)) lastTaskToolIndex = index;
    if (message.toolName === 'TodoWrite') todos = message.input.todos;
  });
  if (todos === undefined) return null;
  const userWroteSince = messages
    .slice(lastTaskToolIndex + 1)
    .some((message) => message.type === 'user_text');
  return { todos, userWroteSince };
}
