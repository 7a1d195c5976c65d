// The terminal-emulator widget and its look. Loaded on demand: nothing here is
// part of the page's first load.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

export const TERMINAL_OPTIONS: ITerminalOptions = {
  cursorBlink: true,
  convertEol: false,
  fontSize: 12,
  lineHeight: 1.25,
  scrollback: 4000,
  theme: {
    background: '#121212',
    foreground: '#d7d2d0',
    cursor: '#ffb59f',
    selectionBackground: '#5f4a40',
    black: '#1f1f1f',
    red: '#ff6d67',
    green: '#7ef18a',
    yellow: '#f8c55f',
    blue: '#77a8ff',
    magenta: '#d699ff',
    cyan: '#61d6d6',
    white: '#d7d2d0',
    brightBlack: '#8f8683',
    brightRed: '#ff8a85',
    brightGreen: '#9ff7a7',
    brightYellow: '#ffdd7a',
    brightBlue: '#a6c5ff',
    brightMagenta: '#e3b8ff',
    brightCyan: '#8ceeee',
    brightWhite: '#ffffff',
  },
};

/** `fontFamily`: an installed monospace family (terminalFont.ts), so cells match the glyphs. */
export function createTerminalWidget(fontFamily: string): { terminal: Terminal; fit: FitAddon } {
  const terminal = new Terminal({ ...TERMINAL_OPTIONS, fontFamily });
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  return { terminal, fit };
}

export type { Terminal, FitAddon };
