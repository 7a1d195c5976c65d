// Reading a widget's buffer through its API: what it shows, and how much of
// its output the user can reach.
import type { Terminal } from './xtermWidget';

/** The rows on screen as text, one line each (trailing blanks trimmed). */
export function screenText(terminal: Terminal): string {
  const buffer = terminal.buffer.active;
  const rows: string[] = [];
  for (let row = buffer.viewportY; row < buffer.viewportY + terminal.rows; row += 1) {
    rows.push(buffer.getLine(row)?.translateToString(true) ?? '');
  }
  return rows.join('\n');
}

/** Every line the user can reach, scrollback and screen, as text (trailing blanks trimmed). */
export function bufferText(terminal: Terminal): string {
  const buffer = terminal.buffer.active;
  const rows: string[] = [];
  for (let row = 0; row < buffer.length; row += 1)
    rows.push(buffer.getLine(row)?.translateToString(true) ?? '');
  return rows.join('\n');
}

/**
 * Complete lines that must follow dropped output for it to be out of the
 * user's reach: the scrollback and twice the screen. Only on the normal
 * screen; full-screen programs use the other one, with cursor moves and
 * scroll regions that plain lines cannot be counted through.
 */
export function reachableLines(terminal: Terminal): number {
  if (terminal.buffer.active.type !== 'normal') return 0;
  return (terminal.options.scrollback ?? 1000) + 2 * terminal.rows + 1;
}
