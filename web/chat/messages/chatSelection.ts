// Which message a text selection in the chat quotes, so it can travel to the composer as a reference.

export interface ChatQuote {
  messageId: string;
  role: 'user' | 'assistant';
  quote: string;
}

function sourceOf(node: Node | null): HTMLElement | null {
  const element = node instanceof HTMLElement ? node : (node?.parentElement ?? null);
  return element?.closest<HTMLElement>('[data-quote-source]') ?? null;
}

/**
 * The quote a selection makes, when it lies inside one user or assistant message of `root`;
 * a selection that spans two messages, leaves the list or holds only white space quotes nothing.
 */
export function quoteOfSelection(selection: Selection | null, root: HTMLElement | null): ChatQuote | null {
  if (!selection || !root || selection.isCollapsed || selection.rangeCount === 0) return null;
  const start = sourceOf(selection.anchorNode);
  if (!start || start !== sourceOf(selection.focusNode) || !root.contains(start)) return null;
  const role = start.dataset.quoteSource;
  const messageId = start.dataset.messageId;
  const quote = selection.toString().trim();
  if ((role !== 'user' && role !== 'assistant') || !messageId || quote === '') return null;
  return { messageId, role, quote };
}
