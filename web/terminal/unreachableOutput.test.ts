import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { findUnreachableSpan } from './unreachableOutput';

const ROWS = 6;
const COLS = 20;
const SCROLLBACK = 10;
const KEEP = SCROLLBACK + 2 * ROWS + 1;

/** Everything a user can reach in a terminal after `text`: every cell with its colours and style, the cursor. */
async function reachableState(text: string): Promise<string[]> {
  const terminal = new Terminal({ rows: ROWS, cols: COLS, scrollback: SCROLLBACK, allowProposedApi: true });
  await new Promise<void>((resolve) => terminal.write(text, resolve));
  const buffer = terminal.buffer.active;
  const cell = buffer.getNullCell();
  const lines: string[] = [];
  for (let y = 0; y < buffer.length; y += 1) {
    const line = buffer.getLine(y)!;
    let out = line.isWrapped ? '~' : '';
    for (let x = 0; x < COLS; x += 1) {
      line.getCell(x, cell);
      out += `${cell.getChars() || ' '}${cell.getFgColor()}/${cell.getBgColor()}${cell.isBold() ? 'b' : ''}|`;
    }
    lines.push(out);
  }
  lines.push(`cursor ${buffer.cursorX},${buffer.cursorY}`);
  // What the next text would look like shows the attributes in force at the end.
  await new Promise<void>((resolve) => terminal.write('Z', resolve));
  buffer.getLine(buffer.baseY + buffer.cursorY)!.getCell(Math.max(0, buffer.cursorX - 1), cell);
  lines.push(`next ${cell.getFgColor()}/${cell.getBgColor()}${cell.isBold() ? 'b' : ''}`);
  terminal.dispose();
  return lines;
}

const numbered = (from: number, to: number, line = (n: number) => `${n}`) =>
  Array.from({ length: to - from + 1 }, (_, i) => `${line(from + i)}\r\n`).join('');

describe('findUnreachableSpan', () => {
  // Each text is written as a whole and with the span dropped: what the user can reach must not differ.
  const cases: [string, string][] = [
    ['plain numbered lines', numbered(1, 200)],
    ['a prompt before the flood, the head inside a line', `$ seq 1 200\r\n${numbered(1, 200)}$ `],
    [
      'colour changes inside the span carry on past it',
      numbered(1, 60) + '\x1b[1;31mred\r\n' + numbered(61, 120) + '\x1b[42mgreen bg\r\n' + numbered(121, 200),
    ],
    ['lines wider than the screen wrap', numbered(1, 120, (n) => `${n} `.repeat(12))],
    ['progress redrawn with carriage returns, tabs', numbered(1, 150, (n) => `\t${n}%\r${n}`)],
    [
      'a screen with text left behind, rewritten from its top',
      'x'.repeat(COLS * ROWS) + '\x1b[H' + numbered(1, 200, (n) => `${n % 7}`),
    ],
    [
      'cursor moves block the span: only what follows the last one goes',
      numbered(1, 100) + '\x1b[2;5Hmoved\x1b[K\r\n' + numbered(101, 250),
    ],
    ['wide characters', numbered(1, 150, (n) => `第${n}行`)],
  ];

  it.each(cases)('%s: leaves the reachable screen and scrollback as they were', async (_, text) => {
    const span = findUnreachableSpan(text, KEEP);
    expect(span).not.toBeNull();
    const cut = text.slice(0, span!.start) + span!.replay + text.slice(span!.end);
    expect(cut.length).toBeLessThan(text.length);
    expect(await reachableState(cut)).toEqual(await reachableState(text));
  });

  it('keeps the lines after the last control that is not plain text or colour', () => {
    const text = numbered(1, 100) + '\x1b[2J' + numbered(101, 300);
    const span = findUnreachableSpan(text, KEEP)!;
    expect(span.start).toBe(text.indexOf('101\r\n') + '101\r\n'.length);
    expect(text.slice(span.end)).toBe(numbered(301 - KEEP, 300));
    expect(span.replay).toBe('');
  });

  it('replays the colour changes of the span in their order', () => {
    const text =
      numbered(1, 10) + '\x1b[1m' + numbered(11, 20) + '\x1b[38;5;208mx\x1b[0m\r\n' + numbered(21, 100);
    expect(findUnreachableSpan(text, KEEP)?.replay).toBe('\x1b[1m\x1b[38;5;208m\x1b[0m');
  });

  it.each([
    ['too few lines to push anything out of reach', numbered(1, KEEP)],
    ['a title still being sent swallows the lines', '\x1b]0;title' + numbered(1, 200)],
    ['a device control string still being sent', 'a\x1bP' + numbered(1, 200)],
    ['a control sequence still open across line endings', '\x1b[12\r\n' + numbered(1, 200)],
    ['nothing but one long line', 'x'.repeat(10_000)],
  ])('finds nothing to drop: %s', (_, text) => {
    expect(findUnreachableSpan(text, KEEP)).toBeNull();
  });
});
