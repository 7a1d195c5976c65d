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

const touchesWord = (character: string | undefined) => character !== undefined && !/\s/.test(character);

/** Inserts "/" at the cursor, with a space before it when it would touch a word. */
export function insertSlash(text: string, cursor: number): { text: string; cursor: number } {
  const inserted = touchesWord(text[cursor - 1]) ? ' /' : '/';
  return { text: text.slice(0, cursor) + inserted + text.slice(cursor), cursor: cursor + inserted.length };
}

/**
 * Puts `inserted` in place of the selection from `start` to `end`, with a space on a side where it
 * would run into a word; the cursor goes right after the inserted text.
 */
export function insertAtCaret(
  text: string,
  start: number,
  end: number,
  inserted: string,
): { text: string; cursor: number } {
  const before = text.slice(0, start);
  const after = text.slice(end);
  const lead = touchesWord(before.at(-1)) && touchesWord(inserted[0]) ? ' ' : '';
  const trail = touchesWord(inserted.at(-1)) && touchesWord(after[0]) ? ' ' : '';
  return {
    text: before + lead + inserted + trail + after,
    cursor: before.length + lead.length + inserted.length,
  };
}
