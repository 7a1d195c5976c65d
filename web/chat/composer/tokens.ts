// Reading the composer's text around the cursor: the "/" command being typed and the "@" mention.

export interface TypedToken {
  /** Index of the "/" or "@" in the text. */
  start: number;
  /** The cursor position; the token runs from start to here. */
  end: number;
  /** What follows the marker, up to the cursor. */
  filter: string;
}

/** A "/" at the start or after white space, with no white space between it and the cursor. */
export function slashTokenAt(text: string, cursor: number): TypedToken | null {
  const before = text.slice(0, cursor);
  const slash = before.lastIndexOf('/');
  if (slash < 0) return null;
  if (slash > 0 && !/\s/.test(before[slash - 1])) return null;
  const filter = before.slice(slash + 1);
  if (/\s/.test(filter)) return null;
  return { start: slash, end: cursor, filter };
}

/** An "@" at the start or after white space followed by at least one non-space character. */
export function mentionTokenAt(text: string, cursor: number): TypedToken | null {
  const match = /(^|\s)@(\S+)$/.exec(text.slice(0, cursor));
  if (!match) return null;
  const start = match.index + match[1].length;
  return { start, end: cursor, filter: match[2] };
}

/** Replaces the token with `replacement`; returns the new text and where the cursor goes. */
export function replaceToken(
  text: string,
  token: TypedToken,
  replacement: string,
): { text: string; cursor: number } {
  return {
    text: text.slice(0, token.start) + replacement + text.slice(token.end),
    cursor: token.start + replacement.length,
  };
}

/** Removes the token and keeps single spacing where it was. */
export function removeToken(text: string, token: TypedToken): { text: string; cursor: number } {
  let before = text.slice(0, token.start);
  let after = text.slice(token.end);
  if (before.endsWith(' ') && (after.startsWith(' ') || after === '')) before = before.slice(0, -1);
  if (before === '' && after.startsWith(' ')) after = after.slice(1);
  return { text: before + after, cursor: before.length };
}

/** Inserts "/" at the cursor, with a space before it when it would touch a word. */
export function insertSlash(text: string, cursor: number): { text: string; cursor: number } {
  const needsSpace = cursor > 0 && !/\s/.test(text[cursor - 1]);
  const inserted = needsSpace ? ' /' : '/';
  return { text: text.slice(0, cursor) + inserted + text.slice(cursor), cursor: cursor + inserted.length };
}
