// Cutting TeX math out of Markdown before parsing, so the Markdown parser never mangles it.
// Fenced code and inline code spans are left alone; what looks like prices stays text.

export interface MathPiece {
  display: boolean;
  source: string;
}

export const MATH_PLACEHOLDER = (index: number) => `ZLVMATH${index}ZLVEND`;
export const MATH_PLACEHOLDER_PATTERN = /ZLVMATH(\d+)ZLVEND/g;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

function precededByOddBackslashes(text: string, index: number): boolean {
  let count = 0;
  for (let at = index - 1; at >= 0 && text[at] === '\\'; at -= 1) count += 1;
  return count % 2 === 1;
}

/** Index of an unescaped closing delimiter at or after `from`, or -1. */
function findClosing(text: string, delimiter: string, from: number): number {
  for (let at = text.indexOf(delimiter, from); at >= 0; at = text.indexOf(delimiter, at + 1)) {
    if (!precededByOddBackslashes(text, at)) return at;
  }
  return -1;
}

interface Delimiters {
  open: string;
  close: string;
  display: boolean;
}

const DELIMITERS: Delimiters[] = [
  { open: '$$', close: '$$', display: true },
  { open: '\\[', close: '\\]', display: true },
  { open: '\\(', close: '\\)', display: false },
  { open: '$', close: '$', display: false },
];

function extractFromProse(text: string, pieces: MathPiece[]): string {
  let out = '';
  let at = 0;
  while (at < text.length) {
    const char = text[at];
    if (char === '`') {
      // An inline code span: a run of back-ticks up to the matching run.
      const run = /^`+/.exec(text.slice(at))![0];
      const close = text.indexOf(run, at + run.length);
      const end = close >= 0 ? close + run.length : at + run.length;
      out += text.slice(at, end);
      at = end;
      continue;
    }
    const delimiter = DELIMITERS.find((d) => text.startsWith(d.open, at));
    if (
      !delimiter ||
      (delimiter.open === '$' && precededByOddBackslashes(text, at)) ||
      (delimiter.open.startsWith('\\') && precededByOddBackslashes(text, at))
    ) {
      out += char;
      at += 1;
      continue;
    }
    const start = at + delimiter.open.length;
    const close = findClosing(text, delimiter.close, start);
    const content = close >= 0 ? text.slice(start, close) : '';
    const isMath =
      close >= 0 &&
      content.trim() !== '' &&
      !(!delimiter.display && content.includes('\n')) &&
      !(delimiter.open === '$' && (/^\s/.test(content) || /\s$/.test(content)));
    if (!isMath) {
      out += delimiter.open;
      at = start;
      continue;
    }
    out += MATH_PLACEHOLDER(pieces.length);
    pieces.push({ display: delimiter.display, source: content.trim() });
    at = close + delimiter.close.length;
  }
  return out;
}

export function extractMath(markdown: string): { text: string; pieces: MathPiece[] } {
  const pieces: MathPiece[] = [];
  const lines = markdown.split('\n');
  const output: string[] = [];
  let prose: string[] = [];
  let fence: string | null = null;
  const flushProse = () => {
    if (prose.length > 0) output.push(extractFromProse(prose.join('\n'), pieces));
    prose = [];
  };
  for (const line of lines) {
    const opening = FENCE.exec(line);
    if (fence === null && opening) {
      flushProse();
      fence = opening[1];
      output.push(line);
    } else if (fence !== null) {
      output.push(line);
      const closing = FENCE.exec(line);
      if (
        closing &&
        closing[1][0] === fence[0] &&
        closing[1].length >= fence.length &&
        line.trim() === closing[1]
      ) {
        fence = null;
      }
    } else {
      prose.push(line);
    }
  }
  flushProse();
  return { text: output.join('\n'), pieces };
}
