import { describe, expect, it } from 'vitest';
import { chooseTerminalFont, type TextWidth } from './terminalFont';

/**
 * A machine's fonts as the canvas would measure them: an installed face draws every probe in
 * its own widths, a missing one falls through to the next family of the list.
 */
function machine(installed: Record<string, 'mono' | 'proportional'>): TextWidth {
  const generic: Record<string, number> = { monospace: 9.6, serif: 7.3, 'sans-serif': 8.1 };
  return (familyList, text) => {
    for (const raw of familyList.split(',')) {
      const family = raw.trim().replace(/^"|"$/g, '');
      const kind = installed[family];
      if (kind === 'mono') return text.length * (7 + family.length / 100);
      if (kind === 'proportional') return [...text].reduce((sum, c) => sum + (c === 'i' || c === 'l' ? 3 : 9), 0);
      if (family in generic) return text.length * generic[family];
    }
    return text.length * 8;
  };
}

describe('the terminal font', () => {
  it.each([
    ['the first installed candidate', { 'DejaVu Sans Mono': 'mono', 'Liberation Mono': 'mono' }, '"DejaVu Sans Mono", monospace'],
    ['a later one when the first are missing', { 'Liberation Mono': 'mono' }, '"Liberation Mono", monospace'],
    ['no proportional face that bears a monospace name', { Menlo: 'proportional', 'Noto Sans Mono': 'mono' }, '"Noto Sans Mono", monospace'],
    ['the generic family when none is installed', {}, 'monospace'],
  ] as const)('is %s', (_case, installed, expected) => {
    expect(chooseTerminalFont(machine(installed))).toBe(expected);
  });

  it('never hands the widget a stack with a CSS variable or unquoted names', () => {
    const family = chooseTerminalFont(machine({ 'Cascadia Mono': 'mono' }));
    expect(family).not.toMatch(/var\(/);
    expect(family).toBe('"Cascadia Mono", monospace');
  });
});
