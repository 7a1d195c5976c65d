import { useEffect, useState, type RefObject } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { queueComposerInsertion } from '../../conversation/conversationStore';
import { quoteOfSelection, type ChatQuote } from './chatSelection';

const BUTTON_GAP_PX = 6;
const EDGE_PX = 8;

interface Placed extends ChatQuote {
  top: number;
  left: number;
}

function placeOf(selection: Selection): { top: number; left: number } {
  const rect = selection.getRangeAt(0).getBoundingClientRect?.();
  if (!rect) return { top: EDGE_PX, left: EDGE_PX };
  return {
    top: Math.min(window.innerHeight - 40, rect.bottom + BUTTON_GAP_PX),
    left: Math.max(EDGE_PX, Math.min(window.innerWidth - 140, rect.right - 60)),
  };
}

/**
 * "Add to chat" next to text selected inside a message: the quote becomes a reference of the
 * session's next message, shown as a chip in the composer with the message it came from.
 */
export function AddSelectionToChat({
  sessionId,
  root,
}: {
  sessionId: string;
  root: RefObject<HTMLElement | null>;
}) {
  const t = useT();
  const [placed, setPlaced] = useState<Placed | null>(null);

  useEffect(() => {
    const update = () => {
      const selection = document.getSelection();
      const quote = quoteOfSelection(selection, root.current);
      setPlaced(quote && selection ? { ...quote, ...placeOf(selection) } : null);
    };
    document.addEventListener('selectionchange', update);
    return () => document.removeEventListener('selectionchange', update);
  }, [root]);

  if (!placed) return null;
  const add = () => {
    const label =
      placed.role === 'user' ? t('composer.reference.userMessage') : t('composer.reference.assistantMessage');
    // The composer attaches it and takes the focus, so the user can go on typing about the quote.
    queueComposerInsertion(sessionId, {
      reference: {
        kind: 'chat-selection',
        path: '',
        name: label,
        quote: placed.quote,
        messageId: placed.messageId,
        sourceRole: placed.role,
      },
    });
    document.getSelection()?.removeAllRanges();
    setPlaced(null);
  };
  return (
    <button
      type="button"
      className="button button-secondary button-small add-to-chat"
      style={{ top: placed.top, left: placed.left }}
      // Keep the selection: a press would otherwise clear it before the click lands.
      onMouseDown={(event) => event.preventDefault()}
      onClick={add}
      data-testid="add-selection-to-chat"
    >
      <Icon name="add_comment" /> {t('chat.addToChat')}
    </button>
  );
}
