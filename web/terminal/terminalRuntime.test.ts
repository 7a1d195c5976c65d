import { describe, expect, it } from 'vitest';
import { stubDesktop } from '../test/fetchStub';
import { disposeRuntime, getRuntime, hasRuntime, runtimeScreenText, startRuntime } from './terminalRuntime';

const until = async (check: () => boolean) => {
  for (let i = 0; i < 100 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 10));
  return check();
};

describe('terminal runtime', () => {
  it('closing a terminal kills its shell and lets go of the widget, its subscriptions and queued output', async () => {
    const shell = stubDesktop({
      terminal_spawn: () => ({ session_id: 7, shell: '/bin/sh', cwd: '/work' }),
      terminal_resize: () => null,
      terminal_ack: () => null,
      terminal_kill: () => null,
    });
    const runtime = getRuntime('closing-terminal');
    const host = document.createElement('div');
    document.body.append(host);
    await startRuntime(runtime, host);
    expect(runtime.status).toBe('running');

    shell.emit('terminal-output', { session_id: 7, seq: 1, data: 'hello-42\r\n' });
    expect(await until(() => (runtimeScreenText('closing-terminal') ?? '').includes('hello-42'))).toBe(true);
    const { terminal, pump } = runtime;
    shell.emit('terminal-output', { session_id: 7, seq: 2, data: 'x'.repeat(200_000) }); // still queued at close

    disposeRuntime('closing-terminal');
    expect(shell.calls).toContainEqual({ cmd: 'terminal_kill', args: { sessionId: 7 } });
    expect([...shell.listeners.values()].flat()).toEqual([]);
    expect(pump!.pendingChars).toBe(0);
    expect(terminal!.element?.isConnected).toBeFalsy();
    expect(host.childElementCount).toBe(0);
    expect(hasRuntime('closing-terminal')).toBe(false);
    expect(runtimeScreenText('closing-terminal')).toBeNull();
  });
});
