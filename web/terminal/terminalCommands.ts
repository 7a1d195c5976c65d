// The shell's terminal commands and events, typed. Outside the desktop every
// command is refused with one text, so callers need no runtime check of their own.
import { invoke, isDesktopRuntime, listen } from '../api/desktop';

export const TERMINAL_UNAVAILABLE = 'Terminal is available in the desktop app runtime.';

export interface SpawnedTerminal {
  session_id: number;
  shell: string;
  cwd: string;
}

export interface TerminalOutputEvent {
  session_id: number;
  data: string;
  /** Counts a session's output events from 1; acknowledged back when flow control is on. */
  seq?: number;
}

export interface TerminalExitEvent {
  session_id: number;
  code: number;
  signal?: string | null;
}

async function terminalCommand<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!isDesktopRuntime()) throw new Error(TERMINAL_UNAVAILABLE);
  return invoke<T>(command, args);
}

export function spawnTerminal(
  size: { cols: number; rows: number },
  cwd?: string,
  scrollback?: number,
): Promise<SpawnedTerminal> {
  // Flow control: while the widget is behind, the shell stops reading a program's output, or,
  // knowing the widget's scrollback, drops what would scroll out of reach unseen.
  const args: Record<string, unknown> = { cols: size.cols, rows: size.rows, flowControl: true };
  if (scrollback) args.scrollback = scrollback;
  if (cwd) args.cwd = cwd;
  return terminalCommand('terminal_spawn', args);
}

/** What the shell discarded for an interrupting key (Ctrl-C): output events up to this seq. */
export interface WriteAnswer {
  discardThrough: number;
}

export const writeTerminal = (sessionId: number, data: string) =>
  terminalCommand<WriteAnswer | null>('terminal_write', { sessionId, data });

/** Keys that may interrupt the program and flush its output (the terminal decides). */
export const mayInterrupt = (data: string) => data === '\x03' || data === '\x1c' || data === '\x1a';

export const resizeTerminal = (sessionId: number, cols: number, rows: number) =>
  terminalCommand<void>('terminal_resize', { sessionId, cols, rows });

export const killTerminal = (sessionId: number) => terminalCommand<void>('terminal_kill', { sessionId });

export const acknowledgeTerminalOutput = (sessionId: number, seq: number) =>
  terminalCommand<void>('terminal_ack', { sessionId, seq });

export const getTerminalBashPath = () => terminalCommand<string | null>('get_terminal_bash_path');

export const setTerminalBashPath = (path: string | null) =>
  terminalCommand<void>('set_terminal_bash_path', { path });

export const onTerminalOutput = (handler: (event: TerminalOutputEvent) => void) =>
  listen<TerminalOutputEvent>('terminal-output', handler);

export const onTerminalExit = (handler: (event: TerminalExitEvent) => void) =>
  listen<TerminalExitEvent>('terminal-exit', handler);

/** The line written when the shell ends: "[process exited: 0]" or "[process exited: 137, SIGKILL]". */
export function exitLine(event: Pick<TerminalExitEvent, 'code' | 'signal'>): string {
  const signal = event.signal ? `, ${event.signal}` : '';
  return `\r\n[process exited: ${event.code}${signal}]`;
}
