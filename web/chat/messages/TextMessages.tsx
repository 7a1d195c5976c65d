import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import type {
  AssistantTextMessage,
  ErrorMessage,
  ThinkingMessage,
  UserTextMessage,
} from '../../conversation/types';
import { Markdown } from './Markdown';
import { useCopyFeedback } from './useCopyFeedback';

export function CopyButton({ text, label }: { text: string; label: string }) {
  const t = useT();
  const { copied, copy } = useCopyFeedback();
  return (
    <button type="button" className="icon-button" aria-label={label} title={label} onClick={() => copy(text)}>
      <Icon name={copied ? 'check' : 'content_copy'} />
      {copied && <span className="sr-only">{t('chat.copied')}</span>}
    </button>
  );
}

export function UserMessageView({ message }: { message: UserTextMessage }) {
  const t = useT();
  return (
    <article className="message message--user" aria-label={t('chat.message.user')} data-testid="user-message">
      {message.attachments && message.attachments.length > 0 && (
        <ul className="attachment-chips">
          {message.attachments.map((attachment, index) => (
            <li key={`${attachment.path ?? attachment.name}-${index}`} className="attachment-chip">
              {attachment.type === 'image' && attachment.data ? (
                <img
                  src={`data:${attachment.mimeType ?? 'image/png'};base64,${attachment.data}`}
                  alt={attachment.name ?? ''}
                />
              ) : (
                <Icon name="description" />
              )}
              <span>{attachment.name}</span>
              {attachment.lineStart !== undefined && (
                <span className="muted">
                  {' '}
                  {attachment.lineStart}
                  {attachment.lineEnd !== undefined && attachment.lineEnd !== attachment.lineStart
                    ? `–${attachment.lineEnd}`
                    : ''}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="message__bubble" data-quote-source="user" data-message-id={message.id}>
        {message.content}
      </div>
      <div className="message__actions">
        <CopyButton text={message.content} label={t('chat.copyPrompt')} />
      </div>
    </article>
  );
}

export function AssistantMessageView({ message }: { message: AssistantTextMessage }) {
  const t = useT();
  return (
    <article
      className="message message--assistant"
      aria-label={t('chat.message.assistant')}
      data-testid="assistant-message"
    >
      <div data-quote-source="assistant" data-message-id={message.id}>
        <Markdown content={message.content} />
      </div>
      <div className="message__actions">
        <CopyButton text={message.content} label={t('chat.copyReply')} />
      </div>
    </article>
  );
}

/** The reply still streaming in: parsed block by block, never cached as a finished message. */
export function StreamingReply({ text }: { text: string }) {
  const t = useT();
  return (
    <article
      className="message message--assistant message--streaming"
      aria-label={t('chat.message.assistant')}
      aria-busy="true"
      data-testid="streaming-reply"
    >
      <Markdown content={text} streaming />
    </article>
  );
}

const THINKING_PREVIEW = 80;

export function thinkingPreview(content: string): string {
  const first =
    content
      .split('\n')
      .map((line) => line.replace(/\s+/g, ' ').trim())
      .find(Boolean) ?? '';
  return first.length > THINKING_PREVIEW ? `${first.slice(0, THINKING_PREVIEW)}...` : first;
}

export function ThinkingView({ message, active }: { message: ThinkingMessage; active: boolean }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (open && active && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [open, active, message.content]);
  return (
    <div className="thinking" data-testid="thinking">
      <button
        type="button"
        className="thinking__toggle"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <Icon name="psychology" />
        <span>{t('chat.thinking')}</span>
        {active && <span className="activity-dot" aria-hidden="true" />}
        {!open && <span className="thinking__preview">{thinkingPreview(message.content)}</span>}
      </button>
      {open && (
        <div ref={box} className="thinking__body">
          {message.content}
        </div>
      )}
    </div>
  );
}

export function ErrorMessageView({ message }: { message: ErrorMessage }) {
  const t = useT();
  const key = `error.${message.code}`;
  const translated = message.code ? t(key) : key;
  const hasText = translated !== key;
  const text = hasText ? translated : message.message;
  return (
    <div className="message message--error" data-testid="error-message">
      <strong>{t('chat.errorPrefix')}</strong> {text}
      {hasText && message.message && message.message !== translated && (
        <div className="message__detail">{message.message}</div>
      )}
    </div>
  );
}
