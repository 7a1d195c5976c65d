import { newMessageId, type UIMessage } from './types';

/** Adds committed assistant text: appended to the reply it continues, or a new reply. */
export function appendAssistantText(
  messages: UIMessage[],
  text: string,
  transcriptMessageId?: string,
): UIMessage[] {
  if (text.trim() === '') return messages;
  const last = messages[messages.length - 1];
  if (last?.type === 'assistant_text') {
    // A reply already reloaded from the transcript may arrive again as the tail of a stream.
    if (last.transcriptMessageId && !transcriptMessageId && last.content.trim().includes(text.trim())) {
      return messages;
    }
    if (last.transcriptMessageId === transcriptMessageId) {
      return [...messages.slice(0, -1), { ...last, content: last.content + text }];
    }
  }
  const added: UIMessage = {
    id: newMessageId(),
    type: 'assistant_text',
    content: text,
    timestamp: Date.now(),
  };
  if (transcriptMessageId) added.transcriptMessageId = transcriptMessageId;
  return [...messages, added];
}
