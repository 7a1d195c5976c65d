// Finds output that a terminal would scroll out of reach before anyone could
// see it, so that a flood (`seq 1 5000000`, a build log) need not be parsed
// line by line only to be thrown away: a terminal can drop such output, as
// long as what the user can reach afterwards — the screen and the scrollback —
// ends up exactly as it would have.
//
// That holds for a span that
// - starts and ends right after a "\r\n" (the cursor is in column 0 either way,
//   and it is followed by enough complete lines to fill the whole reachable
//   buffer, twice the screen included, so every row the user can reach is
//   written by the kept lines and none keeps remnants of older ones);
// - holds nothing but text, tabs, "\r", "\n" and colour/attribute changes
//   (SGR, `ESC [ … m`): text only draws, and the attribute changes are written
//   again in their order in place of the span, so the attributes the kept
//   lines start with are the same. Anything else (cursor moves, erasing,
//   modes, titles, bells, other controls) could change state that outlives
//   the span, so a span never crosses one.

export interface UnreachableSpan {
  /** Drop `text.slice(start, end)` … */
  start: number;
  end: number;
  /** … and write this in its place (the span's attribute changes, in order). */
  replay: string;
}

const CR = 0x0d;
const LF = 0x0a;
const TAB = 0x09;
const ESC = 0x1b;
// eslint-disable-next-line no-control-regex -- escape sequences are what is matched
const SGR = /\x1b\[[0-9;:]*m/y;
// eslint-disable-next-line no-control-regex -- escape sequences are what is matched
const CSI = /(?:\x1b\[|\x9b)[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]/y;
/** Strings (OSC, DCS, APC, PM, SOS) run until their terminator, across line endings. */
const STRING_OPENERS = new Set([0x5d, 0x50, 0x5f, 0x5e, 0x58]);
const C1_STRING_OPENERS = new Set([0x9d, 0x90, 0x9f, 0x9e, 0x98]);

/** Whether a character may sit inside a dropped span (an ESC is checked separately). */
function isDrawnOnly(code: number): boolean {
  if (code < 0x20) return code === TAB || code === CR || code === LF;
  // DEL and the C1 controls, which the parser treats as controls too.
  return code < 0x7f || code > 0x9f;
}

/**
 * Whether the control at `at` is over before `limit`, so the parser is back to
 * plain text there: an unfinished string or control sequence would swallow
 * what follows, line endings included.
 */
function endsBefore(text: string, at: number, limit: number): boolean {
  const code = text.charCodeAt(at);
  if (C1_STRING_OPENERS.has(code)) return false;
  const next = text.charCodeAt(at + 1);
  if (code === ESC && STRING_OPENERS.has(next)) return false;
  if (code === 0x9b || (code === ESC && next === 0x5b)) {
    CSI.lastIndex = at;
    return CSI.test(text) && CSI.lastIndex <= limit;
  }
  return true;
}

function endsLine(text: string, index: number): boolean {
  return text.charCodeAt(index) === LF && index > 0 && text.charCodeAt(index - 1) === CR;
}

/**
 * The span of `text` that may be dropped when at least `keepLines` complete
 * lines after it are written, or null when there is none (or too little to be
 * worth it). The text may begin anywhere, even inside a line.
 */
export function findUnreachableSpan(text: string, keepLines: number, minChars = 1): UnreachableSpan | null {
  if (keepLines < 1) return null;
  // End: right after the line ending that has `keepLines` complete lines after it.
  let end = -1;
  let endings = 0;
  for (let i = text.length - 1; i > 0; i -= 1) {
    if (!endsLine(text, i)) continue;
    endings += 1;
    if (endings > keepLines) {
      end = i + 1;
      break;
    }
  }
  if (end <= 0) return null;

  // Walk back over what may be dropped, collecting the attribute changes, to the last thing that may not.
  const sgrStarts: number[] = [];
  let blocked = -1;
  for (let i = end - 1; i >= 0; i -= 1) {
    const code = text.charCodeAt(i);
    if (code === ESC) {
      SGR.lastIndex = i;
      if (SGR.test(text) && SGR.lastIndex <= end) {
        sgrStarts.push(i);
        continue;
      }
      blocked = i;
      break;
    }
    if (!isDrawnOnly(code)) {
      blocked = i;
      break;
    }
  }

  // Start: right after the first line ending past that point (the text before it may end mid-line).
  let start = -1;
  for (let i = blocked + 1; i < end; i += 1) {
    if (endsLine(text, i)) {
      start = i + 1;
      break;
    }
  }
  if (start < 0 || end - start < minChars) return null;
  if (blocked >= 0 && !endsBefore(text, blocked, start)) return null;

  const replay = sgrStarts
    .filter((at) => at >= start)
    .reverse()
    .map((at) => {
      SGR.lastIndex = at;
      SGR.test(text);
      return text.slice(at, SGR.lastIndex);
    })
    .join('');
  return { start, end, replay };
}
