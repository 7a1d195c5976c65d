// Reading a unified diff line by line, and showing checkpoint paths relative to the work folder.

export type DiffLineKind = 'header' | 'hunk' | 'added' | 'removed' | 'context';

export interface DiffLine {
  kind: DiffLineKind;
  /** The line without its marker ("+", "-" or " "); headers and hunks keep their text. */
  text: string;
  marker: string;
}

export const DIFF_FIRST_LINES = 2000;
export const DIFF_HIGHLIGHT_LIMIT = 5000;

export function classifyDiffLine(line: string): DiffLine {
  if (line.startsWith('diff --') || line.startsWith('--- ') || line.startsWith('+++ '))
    return { kind: 'header', text: line, marker: '' };
  if (line.startsWith('@@')) return { kind: 'hunk', text: line, marker: '' };
  if (line.startsWith('+')) return { kind: 'added', text: line.slice(1), marker: '+' };
  if (line.startsWith('-')) return { kind: 'removed', text: line.slice(1), marker: '-' };
  return { kind: 'context', text: line.startsWith(' ') ? line.slice(1) : line, marker: line.startsWith(' ') ? ' ' : '' };
}

export function diffLinesOf(diff: string): string[] {
  const lines = diff.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/** How many lines to show, and whether to highlight them. */
export function diffWindow(total: number, showAll: boolean): { shown: number; highlight: boolean } {
  const shown = showAll ? total : Math.min(total, DIFF_FIRST_LINES);
  return { shown, highlight: !(showAll && total > DIFF_HIGHLIGHT_LIMIT) };
}

const ABSOLUTE = /^(\/|[A-Za-z]:\/)/;

/**
 * Backslashes become "/"; an absolute path inside the work folder (compared case-insensitively)
 * loses the folder prefix, the folder itself shows as empty; other paths stay as given.
 */
export function displayPath(path: string, workDir: string | null | undefined): string {
  const normalized = path.replace(/\\/g, '/');
  if (!workDir || !ABSOLUTE.test(normalized)) return normalized;
  const base = workDir.replace(/\\/g, '/').replace(/\/+$/, '');
  const lowerPath = normalized.toLowerCase();
  const lowerBase = base.toLowerCase();
  if (lowerPath === lowerBase) return '';
  if (lowerPath.startsWith(`${lowerBase}/`)) return normalized.slice(base.length + 1);
  return normalized;
}
