// The terminal's font: the first installed monospace family of a preferred list. The terminal
// lays text out on a fixed grid measured from one font; a family that is not installed (or a
// stack the canvas cannot parse) falls back to a proportional face whose glyphs then drift from
// their cells.

/** Preferred families, each platform's usual one first; the generic "monospace" is the last resort. */
export const TERMINAL_FONT_CANDIDATES = [
  'SFMono-Regular',
  'Menlo',
  'Cascadia Mono',
  'Consolas',
  'DejaVu Sans Mono',
  'Liberation Mono',
  'Noto Sans Mono',
  'Ubuntu Mono',
];

/** Width in pixels of `text` drawn in the CSS font-family list `family`. */
export type TextWidth = (family: string, text: string) => number;

// Long enough that two different faces never measure the same by chance.
const PROBE = 'mmmmmmmmmmlli0O@#WwQq';

const quoted = (family: string) => `"${family.replace(/["\\]/g, '')}"`;

/**
 * Whether `family` is installed: drawn with two different generic fallbacks behind it, an
 * installed face measures the same both times, a missing one takes each fallback's width.
 */
export function isInstalled(family: string, widthOf: TextWidth): boolean {
  return widthOf(`${quoted(family)}, monospace`, PROBE) === widthOf(`${quoted(family)}, serif`, PROBE);
}

/** Whether every glyph of the face advances by the same width. */
export function isMonospace(family: string, widthOf: TextWidth): boolean {
  const narrow = widthOf(quoted(family), 'iiiiiiiiii');
  return narrow > 0 && narrow === widthOf(quoted(family), 'MMMMMMMMMM');
}

/** The CSS font-family for the terminal: the first installed monospace candidate, else the generic family. */
export function chooseTerminalFont(widthOf: TextWidth, candidates: readonly string[] = TERMINAL_FONT_CANDIDATES): string {
  const found = candidates.find((family) => isInstalled(family, widthOf) && isMonospace(family, widthOf));
  return found ? `${quoted(found)}, monospace` : 'monospace';
}

function canvasTextWidth(): TextWidth | null {
  const context = document.createElement('canvas').getContext('2d');
  if (!context) return null;
  return (family, text) => {
    context.font = `16px ${family}`;
    return context.measureText(text).width;
  };
}

const FONT_WAIT_MS = 2_000;
let chosen: string | null = null;

/** The terminal's font family, measured once the page's fonts have loaded. */
export async function terminalFontFamily(): Promise<string> {
  if (chosen) return chosen;
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (fonts?.ready) {
    await Promise.race([fonts.ready, new Promise((resolve) => setTimeout(resolve, FONT_WAIT_MS))]);
  }
  const widthOf = typeof document !== 'undefined' ? canvasTextWidth() : null;
  chosen = widthOf ? chooseTerminalFont(widthOf) : 'monospace';
  return chosen;
}
