/** A reply reduced to one line of plain text for a notification body. */
export function toPlainText(markdown: string): string {
  return markdown
    .replace(/```[\s\S]*?(?:```|$)/g, ' code block ')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/[*_~>#-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

const BODY_LIMIT = 160;

export function completionBody(reply: string): string {
  const text = toPlainText(reply);
  return text.length > BODY_LIMIT ? `${text.slice(0, BODY_LIMIT)}...` : text;
}
