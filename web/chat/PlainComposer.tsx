// A plain multi-line text box with send and stop. It talks to the conversation store only through
// sendMessage / stopGeneration / the draft, so a richer composer can take its place as is.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { Icon } from '../ui/Icon';
import { getSession, sendMessage, setComposerDraft, stopGeneration } from '../conversation/conversationStore';
import { useConversationState } from './useConversation';

interface PlainComposerProps {
  sessionId: string;
  hero?: boolean;
  /**
   * Sends somewhere else than the session's socket (the start page creates the session first);
   * the text is cleared only when it resolves true.
   */
  onSend?: (text: string) => Promise<boolean>;
  /** Sending is not possible yet (for example no project chosen). */
  sendDisabled?: boolean;
}

export function PlainComposer({ sessionId, hero = false, onSend, sendDisabled = false }: PlainComposerProps) {
  const t = useT();
  const state = useConversationState(sessionId);
  const [text, setText] = useState(() => getSession(sessionId).composerDraft ?? '');
  const box = useRef<HTMLTextAreaElement>(null);
  const busy = state.chatState !== 'idle';

  useEffect(() => {
    setText(getSession(sessionId).composerDraft ?? '');
    box.current?.focus();
  }, [sessionId]);

  const change = (value: string) => {
    setText(value);
    setComposerDraft(sessionId, value);
  };

  const send = () => {
    if (text.trim() === '' || sendDisabled) return;
    if (onSend) {
      void onSend(text).then((sent) => {
        if (sent) change('');
      });
      return;
    }
    sendMessage(sessionId, text);
    change('');
    box.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    } else if (event.key === 'Escape' && busy) {
      event.preventDefault();
      stopGeneration(sessionId);
    }
  };

  return (
    <form
      className={`plain-composer${hero ? ' plain-composer--hero' : ''}`}
      onSubmit={(event) => {
        event.preventDefault();
        send();
      }}
      data-testid="composer"
    >
      <textarea
        ref={box}
        className="plain-composer__input"
        value={text}
        rows={hero ? 4 : 2}
        placeholder={t('composer.placeholder')}
        aria-label={t('composer.label')}
        onChange={(event) => change(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="plain-composer__actions">
        <span className="plain-composer__hint muted">{t('composer.hint')}</span>
        {busy && (
          <button
            type="button"
            className="button button-secondary"
            onClick={() => stopGeneration(sessionId)}
            data-testid="composer-stop"
          >
            <Icon name="stop_circle" /> {t('composer.stop')}
          </button>
        )}
        <button
          type="submit"
          className="button button-primary"
          disabled={text.trim() === '' || sendDisabled}
          data-testid="composer-send"
        >
          <Icon name="send" /> {t('composer.send')}
        </button>
      </div>
    </form>
  );
}
