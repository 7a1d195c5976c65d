// Where a conversation can be forked: the user message and the assistant texts of each finished
// exchange that the server already stored (they carry a transcript id).
import type { UIMessage } from '../../conversation/types';
import type { Turn } from './turns';

/** Page id → transcript id of every message a fork may start from. */
export function forkAnchors(messages: readonly UIMessage[], turns: readonly Turn[]): Map<string, string> {
  const anchors = new Map<string, string>();
  for (const turn of turns) {
    for (let index = turn.startIndex; index <= turn.endIndex; index += 1) {
      const message = messages[index];
      if ((message.type === 'user_text' || message.type === 'assistant_text') && message.transcriptMessageId)
        anchors.set(message.id, message.transcriptMessageId);
    }
  }
  return anchors;
}
