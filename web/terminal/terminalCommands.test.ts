import { describe, expect, it } from 'vitest';
import {
  exitLine,
  getTerminalBashPath,
  killTerminal,
  spawnTerminal,
  TERMINAL_UNAVAILABLE,
  writeTerminal,
} from './terminalCommands';

describe('terminal commands', () => {
  it.each([
    [{ code: 0 }, '\r\n[process exited: 0]'],
    [{ code: 0, signal: null }, '\r\n[process exited: 0]'],
    [{ code: 137, signal: 'SIGKILL' }, '\r\n[process exited: 137, SIGKILL]'],
  ])('exit line for %j', (event, line) => {
    expect(exitLine(event)).toBe(line);
  });

  it('are refused outside the desktop with one message', async () => {
    expect(window.__ZELVO__).toBeUndefined();
    for (const call of [
      () => spawnTerminal({ cols: 80, rows: 24 }),
      () => writeTerminal(1, 'ls\n'),
      () => killTerminal(1),
      () => getTerminalBashPath(),
    ]) {
      await expect(call()).rejects.toThrow(TERMINAL_UNAVAILABLE);
    }
  });
});
