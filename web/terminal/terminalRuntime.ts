// Terminal runtimes: each keeps one widget and its shell session alive
// independently of the view that shows it, so a terminal survives being
// hidden (a tab switch) and is moved, not restarted, when shown again.
import { isDesktopRuntime } from '../api/desktop';
import { errorMessage } from '../api/errors';
import { OutputPump } from './outputPump';
import { bufferText, reachableLines, screenText } from './terminalBuffer';
import { terminalFontFamily } from './terminalFont';
import {
  acknowledgeTerminalOutput,
  exitLine,
  killTerminal,
  mayInterrupt,
  onTerminalExit,
  onTerminalOutput,
  resizeTerminal,
  spawnTerminal,
  writeTerminal,
} from './terminalCommands';
import type { FitAddon, Terminal } from './xtermWidget';

export type TerminalStatus = 'idle' | 'starting' | 'running' | 'exited' | 'error' | 'unavailable';

export interface TerminalRuntime {
  id: string;
  terminal: Terminal | null;
  fit: FitAddon | null;
  nativeSessionId: number | null;
  unlisteners: (() => void)[];
  dataDisposable: { dispose(): void } | null;
  status: TerminalStatus;
  error: string | null;
  shellInfo: { shell: string; cwd: string } | null;
  listeners: Set<() => void>;
  pump: OutputPump | null;
  /** Bumped by every start and disposal, so a start that was overtaken abandons its work. */
  generation: number;
}

const runtimes = new Map<string, TerminalRuntime>();
let runtimeCounter = 0;

export const loadWidget = () => import('./xtermWidget');

/**
 * What a terminal shows (or holds, scrollback included), by runtime id (the host's
 * `data-runtime-id`), for automated tests and benchmarks: a canvas renderer leaves no
 * text in the page.
 */
function readRuntime(read: (terminal: Terminal) => string): (id: string) => string | null {
  return (id) => {
    const terminal = runtimes.get(id)?.terminal;
    return terminal ? read(terminal) : null;
  };
}
export const runtimeScreenText = readRuntime(screenText);

declare global {
  interface Window {
    __ZELVO_TERMINALS__?: { screenText(id: string): string | null; bufferText(id: string): string | null };
  }
}
if (typeof window !== 'undefined') {
  window.__ZELVO_TERMINALS__ = { screenText: runtimeScreenText, bufferText: readRuntime(bufferText) };
}

export function nextRuntimeId(): string {
  runtimeCounter += 1;
  return `local-terminal-${runtimeCounter}`;
}

export function getRuntime(id: string): TerminalRuntime {
  let runtime = runtimes.get(id);
  if (!runtime) {
    runtime = {
      id,
      terminal: null,
      fit: null,
      nativeSessionId: null,
      unlisteners: [],
      dataDisposable: null,
      status: isDesktopRuntime() ? 'idle' : 'unavailable',
      error: null,
      shellInfo: null,
      listeners: new Set(),
      pump: null,
      generation: 0,
    };
    runtimes.set(id, runtime);
  }
  return runtime;
}

export function hasRuntime(id: string): boolean {
  return runtimes.has(id);
}

export function subscribeRuntime(runtime: TerminalRuntime, listener: () => void): () => void {
  runtime.listeners.add(listener);
  return () => runtime.listeners.delete(listener);
}

function update(runtime: TerminalRuntime, fields: Partial<TerminalRuntime>): void {
  Object.assign(runtime, fields);
  for (const listener of [...runtime.listeners]) listener();
}

/** Kills the shell (failures ignored), drops the subscriptions and disposes of the widget. */
function detach(runtime: TerminalRuntime): void {
  if (runtime.nativeSessionId !== null) void killTerminal(runtime.nativeSessionId).catch(() => {});
  runtime.nativeSessionId = null;
  for (const unlisten of runtime.unlisteners) unlisten();
  runtime.unlisteners = [];
  runtime.dataDisposable?.dispose();
  runtime.dataDisposable = null;
  runtime.pump?.stop();
  runtime.pump = null;
  runtime.terminal?.dispose();
  runtime.terminal = null;
  runtime.fit = null;
}

/** Fits the widget to its host and tells the shell the new size. */
export function fitRuntime(runtime: TerminalRuntime): void {
  const { terminal, fit } = runtime;
  if (!terminal || !fit || !terminal.element?.isConnected) return;
  try {
    fit.fit();
  } catch {
    return; // a host without layout (hidden) has no size to fit to
  }
  if (runtime.nativeSessionId !== null) {
    void resizeTerminal(runtime.nativeSessionId, terminal.cols, terminal.rows).catch(() => {});
  }
}

/** Starts (or restarts) a shell in a fresh widget inside `host`. */
export async function startRuntime(
  runtime: TerminalRuntime,
  host: HTMLElement,
  cwd?: string | null,
): Promise<void> {
  if (!isDesktopRuntime()) {
    update(runtime, { status: 'unavailable' });
    return;
  }
  const generation = ++runtime.generation;
  update(runtime, { status: 'starting', error: null, shellInfo: null });
  detach(runtime);
  host.replaceChildren();

  let widget: Awaited<ReturnType<typeof loadWidget>>;
  let fontFamily: string;
  try {
    // The cell size is measured once, at creation: only after the fonts have loaded does it match the glyphs.
    [widget, fontFamily] = await Promise.all([loadWidget(), terminalFontFamily()]);
  } catch (error) {
    if (generation === runtime.generation) update(runtime, { status: 'error', error: errorMessage(error) });
    return;
  }
  if (generation !== runtime.generation) return;
  const { terminal, fit } = widget.createTerminalWidget(fontFamily);
  terminal.open(host);
  runtime.terminal = terminal;
  runtime.fit = fit;
  try {
    fit.fit();
  } catch {
    // Fitted again once the host has a size.
  }

  const sink = {
    write: (data: string, done: () => void) => terminal.write(data, done),
    reachableLines: () => reachableLines(terminal),
  };
  const pump = new OutputPump(sink, (seq) => {
    if (runtime.nativeSessionId !== null) {
      void acknowledgeTerminalOutput(runtime.nativeSessionId, seq).catch(() => {});
    }
  });
  runtime.pump = pump;
  const subscriptions = await Promise.all([
    onTerminalOutput((event) => {
      // Output that arrives before the spawn answers has no session to match and is dropped.
      if (event.session_id === runtime.nativeSessionId && runtime.pump === pump)
        pump.push(event.data, event.seq);
    }),
    onTerminalExit((event) => {
      if (event.session_id !== runtime.nativeSessionId) return;
      runtime.nativeSessionId = null;
      pump.push(exitLine(event));
      update(runtime, { status: 'exited' });
    }),
  ]);
  if (generation !== runtime.generation) {
    subscriptions.forEach((unlisten) => unlisten());
    return;
  }
  runtime.unlisteners = subscriptions;
  runtime.dataDisposable = terminal.onData((data) => {
    const sessionId = runtime.nativeSessionId;
    if (sessionId === null) return;
    // An interrupt may flush output: hold what arrives until the shell says which.
    const holding = mayInterrupt(data);
    if (holding) pump.hold();
    writeTerminal(sessionId, data).then(
      (answer) => {
        if (holding) pump.release(answer?.discardThrough ?? null);
      },
      (error) => {
        if (holding) pump.release();
        if (runtime.terminal === terminal) update(runtime, { status: 'error', error: errorMessage(error) });
      },
    );
  });

  try {
    const spawned = await spawnTerminal(
      { cols: terminal.cols, rows: terminal.rows },
      cwd ?? undefined,
      terminal.options.scrollback,
    );
    if (generation !== runtime.generation) {
      void killTerminal(spawned.session_id).catch(() => {});
      return;
    }
    runtime.nativeSessionId = spawned.session_id;
    update(runtime, { status: 'running', shellInfo: { shell: spawned.shell, cwd: spawned.cwd } });
    fitRuntime(runtime);
  } catch (error) {
    if (generation !== runtime.generation) return;
    detach(runtime);
    update(runtime, { status: 'error', error: errorMessage(error) });
  }
}

/** Shows an existing widget in a new host: its element moves there, nothing restarts. */
export function attachRuntime(runtime: TerminalRuntime, host: HTMLElement): boolean {
  const element = runtime.terminal?.element;
  if (!element) return false;
  if (element.parentElement !== host) host.replaceChildren(element);
  fitRuntime(runtime);
  return true;
}

export function clearRuntime(runtime: TerminalRuntime): void {
  runtime.terminal?.clear();
}

/** Ends a runtime for good: its shell is killed and it leaves the registry. */
export function disposeRuntime(id: string): void {
  const runtime = runtimes.get(id);
  if (!runtime) return;
  runtime.generation += 1;
  detach(runtime);
  runtimes.delete(id);
  runtime.listeners.clear();
}
