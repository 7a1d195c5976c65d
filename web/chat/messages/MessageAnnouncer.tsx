import { useEffect, useRef, useState } from 'react';
import { useT, type Translate } from '../../i18n';
import type { UIMessage } from '../../conversation/types';

const ANNOUNCE_LIMIT = 500;

/** The text read out for a message that just finished, or null for messages that are not announced. */
export function announcementFor(message: UIMessage, t: Translate): string | null {
  if (message.type === 'assistant_text' && !message.transcriptMessageId) {
    const text = message.content.replace(/\s+/g, ' ').trim();
    if (!text) return null;
    return t('chat.announce.reply', {
      text: text.length > ANNOUNCE_LIMIT ? `${text.slice(0, ANNOUNCE_LIMIT)}…` : text,
    });
  }
  if (message.type === 'error') return t('chat.announce.error', { text: message.message || message.code });
  return null;
}

/**
 * Screen readers hear each finished reply once. The streamed text is never in a live region, so
 * deltas are silent; replies and errors committed while the view is open are announced politely.
 */
export function MessageAnnouncer({ messages }: { messages: UIMessage[] }) {
  const t = useT();
  const seen = useRef<Set<string> | null>(null);
  const [announcement, setAnnouncement] = useState('');
  useEffect(() => {
    if (seen.current === null) {
      // What was there when the view opened is history, not news.
      seen.current = new Set(messages.map((message) => message.id));
      return;
    }
    const fresh: string[] = [];
    for (const message of messages) {
      if (seen.current.has(message.id)) continue;
      seen.current.add(message.id);
      const text = announcementFor(message, t);
      if (text) fresh.push(text);
    }
    if (fresh.length > 0) setAnnouncement(fresh.join(' '));
  }, [messages, t]);
  return (
    <div className="sr-only" aria-live="polite" aria-atomic="true" data-testid="message-announcer">
      {announcement}
    </div>
  );
}
