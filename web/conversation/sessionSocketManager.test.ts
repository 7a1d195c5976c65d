import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from './fakeSocket.test-support';
import { PING_INTERVAL_MS, reconnectDelay, SessionSocketManager } from './sessionSocketManager';
import { sessionSocketUrl } from './socketAddress';

function manager() {
  return new SessionSocketManager({
    openSocket: (url) => new FakeSocket(url),
    address: (id) => `ws://test/ws/${id}`,
  });
}

const last = () => FakeSocket.opened[FakeSocket.opened.length - 1];

beforeEach(() => {
  FakeSocket.opened = [];
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('socket address', () => {
  it.each([
    ['http://127.0.0.1:3456', 'a b', null, 'ws://127.0.0.1:3456/ws/a%20b'],
    ['https://example.com/prefix/', 's1', null, 'wss://example.com/prefix/ws/s1'],
    ['https://example.com/prefix', 's1', 'tok', 'wss://example.com/prefix/ws/s1?token=tok'],
    ['http://h:1/?token=old', 's1', null, 'ws://h:1/ws/s1'],
  ])('%s + %s (token %s) → %s', (base, id, token, expected) => {
    expect(sessionSocketUrl(base, id, token)).toBe(expected);
  });
});

describe('sessionSocketManager', () => {
  it('delivers messages queued before the open event in order, right after it opens', () => {
    const sockets = manager();
    for (const text of ['one', 'two', 'three']) sockets.send('s', { type: 'user_message', content: text });
    expect(FakeSocket.opened).toHaveLength(1);
    expect(last().sent).toEqual([]);
    last().open();
    expect(
      last()
        .sentFrames()
        .map((frame) => frame.content),
    ).toEqual(['one', 'two', 'three']);
  });

  it('opens one socket when connect is called twice quickly', () => {
    const sockets = manager();
    sockets.connect('s');
    sockets.connect('s');
    expect(FakeSocket.opened).toHaveLength(1);
  });

  it('reconnects after 1, 2, 4, 8, 16 s and then every 30 s, and resets the back-off once a socket opens', () => {
    const sockets = manager();
    sockets.connect('s');
    const waits: number[] = [];
    for (let attempt = 0; attempt < 8; attempt += 1) {
      const before = FakeSocket.opened.length;
      last().drop();
      let waited = 0;
      while (FakeSocket.opened.length === before) {
        vi.advanceTimersByTime(1000);
        waited += 1000;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    expect(reconnectDelay(40)).toBe(30000);

    last().open();
    last().drop();
    vi.advanceTimersByTime(1000);
    expect(FakeSocket.opened).toHaveLength(10);
  });

  it('keeps handlers and the queue across a reconnection, so nothing typed while down is lost or doubled', () => {
    const sockets = manager();
    sockets.connect('s');
    const frames: unknown[] = [];
    sockets.onMessage('s', (frame) => frames.push(frame.type));
    last().open();
    last().drop();
    sockets.send('s', { type: 'user_message', content: 'while down' });
    vi.advanceTimersByTime(1000);
    const second = last();
    second.open();
    second.deliver({ type: 'connected' });
    expect(second.sentFrames()).toEqual([{ type: 'user_message', content: 'while down' }]);
    expect(FakeSocket.opened[0].sent).toEqual([]);
    expect(frames).toEqual(['connected']);
  });

  it('cancels a pending reconnection on disconnect and opens no socket afterwards', () => {
    const sockets = manager();
    sockets.connect('s');
    last().drop();
    sockets.disconnect('s');
    vi.advanceTimersByTime(120_000);
    expect(FakeSocket.opened).toHaveLength(1);
    expect(sockets.getConnectedSessionIds()).toEqual([]);
  });

  it('ignores the late close of a replaced socket', () => {
    const sockets = manager();
    sockets.connect('s');
    const first = last();
    first.readyState = 3; // closed without its event yet
    sockets.connect('s');
    expect(FakeSocket.opened).toHaveLength(2);
    first.onclose?.({});
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.opened).toHaveLength(2);
  });

  it('pings every 30 s while open and stops on close', () => {
    const sockets = manager();
    sockets.connect('s');
    last().open();
    vi.advanceTimersByTime(PING_INTERVAL_MS * 2);
    expect(last().sentFrames()).toEqual([{ type: 'ping' }, { type: 'ping' }]);
    sockets.disconnect('s');
    vi.advanceTimersByTime(PING_INTERVAL_MS * 2);
    expect(FakeSocket.opened[0].sent).toHaveLength(2);
  });

  it('drops frames that are not JSON objects with a type, and onMessage without a record is a no-op', () => {
    const sockets = manager();
    expect(sockets.onMessage('nobody', () => {})).toBeTypeOf('function');
    sockets.connect('s');
    const seen: unknown[] = [];
    sockets.onMessage('s', (frame) => seen.push(frame));
    last().open();
    for (const bad of ['not json', '[1,2]', '{"no":"type"}', '42']) last().deliver(bad);
    last().deliver({ type: 'pong' });
    expect(seen).toEqual([{ type: 'pong' }]);
  });
});
