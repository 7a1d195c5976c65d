import { describe, expect, it } from 'vitest';
import { OutputPump, type PumpLimits } from './outputPump';

/**
 * A widget whose writes finish only when the test says so, like a busy parser;
 * `clock` is the pump's time, advanced by the test to say how long a parse took,
 * or by `advance`, which also runs the pump's timers that fall due.
 */
function slowSink(reachableLines = 0) {
  const writes: string[] = [];
  const pending: (() => void)[] = [];
  const clock = { now: 0 };
  let timers: { at: number; task: () => void }[] = [];
  return {
    writes,
    clock,
    sink: {
      write(data: string, done: () => void) {
        writes.push(data);
        pending.push(done);
      },
      reachableLines: () => reachableLines,
    },
    schedule(task: () => void, ms: number) {
      const timer = { at: clock.now + ms, task };
      timers.push(timer);
      return () => {
        timers = timers.filter((item) => item !== timer);
      };
    },
    finishNext: (tookMs = 0) => {
      clock.now += tookMs;
      pending.shift()?.();
    },
    advance(ms: number) {
      clock.now += ms;
      const due = timers.filter((timer) => timer.at <= clock.now);
      timers = timers.filter((timer) => timer.at > clock.now);
      due.forEach((timer) => timer.task());
    },
    get inFlight() {
      return pending.length;
    },
    get waiting() {
      return timers.length;
    },
  };
}

/** Fixed-size writes (of `maxBatch`, default 4) unless the test gives a range. */
const limits = (overrides: Partial<PumpLimits>): PumpLimits => ({
  minBatch: overrides.maxBatch ?? 4,
  maxBatch: 4,
  budgetMs: 10,
  highWater: 100,
  lowWater: 0,
  skipAbove: Infinity,
  floodFrameMs: 100,
  floodQuietMs: 30,
  ...overrides,
});

function pumpWith(
  widget: ReturnType<typeof slowSink>,
  overrides: Partial<PumpLimits> = {},
  acks: number[] = [],
) {
  return new OutputPump(
    widget.sink,
    (seq) => acks.push(seq),
    limits(overrides),
    () => widget.clock.now,
    widget.schedule,
  );
}

describe('OutputPump', () => {
  it('keeps one write in flight, batches what queued meanwhile, and acknowledges each batch on hand-over', () => {
    const widget = slowSink();
    const acks: number[] = [];
    const pump = pumpWith(widget, { maxBatch: 1000 }, acks);

    pump.push('a', 1);
    pump.push('b', 2);
    pump.push('c', 3);
    expect(widget.writes).toEqual(['a']);
    expect(widget.inFlight).toBe(1);
    expect(acks).toEqual([1]);

    widget.finishNext();
    expect(widget.writes).toEqual(['a', 'bc']);
    expect(acks).toEqual([1, 3]);

    widget.finishNext();
    pump.push('d'); // text the page adds itself (the exit line) has no seq
    expect(widget.writes).toEqual(['a', 'bc', 'd']);
    expect(acks).toEqual([1, 3]);
  });

  it('acknowledges an event on arrival while the queue is short, only on hand-over once it is long', () => {
    const widget = slowSink();
    const acks: number[] = [];
    const pump = pumpWith(widget, { lowWater: 6 }, acks);
    pump.push('aaaa', 1); // handed over at once
    pump.push('bbbb', 2); // 4 queued: the shell may send more right away
    pump.push('cccc', 3); // 8 queued: the shell waits for the widget
    expect(acks).toEqual([1, 2]);
    widget.finishNext();
    expect(acks).toEqual([1, 2]); // each seq is acknowledged once
    widget.finishNext();
    expect(acks).toEqual([1, 2, 3]);
  });

  it('splits large chunks at the batch size, acknowledging a chunk once its last part is handed over', () => {
    const widget = slowSink();
    const acks: number[] = [];
    const pump = pumpWith(widget, {}, acks);
    pump.push('xx', 1);
    pump.push('aabbccdd', 2);
    pump.push('e', 3);
    expect(acks).toEqual([1]);
    for (let i = 0; i < 3; i += 1) widget.finishNext();
    expect(widget.writes).toEqual(['xx', 'aabb', 'ccdd', 'e']);
    expect(acks).toEqual([1, 2, 3]);
    expect(widget.writes.join('')).toBe('xxaabbccdde');
  });

  it('never splits a surrogate pair', () => {
    const widget = slowSink();
    const pump = pumpWith(widget);
    pump.push('abc😀def', 1); // the emoji is two UTF-16 units at index 3
    for (let i = 0; i < 3; i += 1) widget.finishNext();
    expect(widget.writes).toEqual(['abc', '😀de', 'f']);
  });

  it('sizes writes to the parse budget: grows while the widget keeps up, shrinks at once when it falls behind', () => {
    const widget = slowSink();
    const pump = pumpWith(widget, { minBatch: 1000, maxBatch: 64_000, budgetMs: 10 });
    pump.push('x'.repeat(1_000_000), 1);
    const sizes: number[] = [];
    const parse = (msPerThousand: number) => {
      const size = widget.writes[widget.writes.length - 1].length;
      sizes.push(size);
      widget.finishNext((size / 1000) * msPerThousand);
    };
    for (let i = 0; i < 8; i += 1) parse(0.1); // fast: doubles up to the cap
    expect(sizes.slice(0, 4)).toEqual([1000, 2000, 4000, 8000]);
    expect(pump.batchChars).toBe(64_000);

    parse(2); // suddenly 2 ms per 1000 chars: 64k took 128 ms
    expect(pump.batchChars).toBe(5000); // what parses in 10 ms
    parse(100); // far slower than anything: never below the minimum
    expect(pump.batchChars).toBe(1000);
  });

  it('drops the oldest queued output past the high-water mark, so memory stays bounded', () => {
    const widget = slowSink();
    const acks: number[] = [];
    const pump = pumpWith(widget, { maxBatch: 1000, highWater: 10 }, acks);
    pump.push('first', 1);
    for (let seq = 2; seq <= 101; seq += 1) pump.push('0123', seq);
    expect(pump.pendingChars).toBeLessThanOrEqual(10);
    expect(pump.droppedChars).toBe(98 * 4);

    widget.finishNext();
    expect(widget.writes[1]).toBe('01230123');
    expect(acks.at(-1)).toBe(101);
  });

  describe('interrupt', () => {
    // Events 1-4 arrive while event 1 is being parsed; the user presses Ctrl-C.
    function interrupted() {
      const widget = slowSink();
      const acks: number[] = [];
      const pump = pumpWith(widget, { maxBatch: 1000 }, acks);
      pump.push('11', 1);
      pump.push('22', 2);
      pump.hold();
      pump.push('33', 3);
      pump.push('44', 4);
      widget.finishNext();
      return { widget, pump, acks };
    }

    it('holds output while the key is on its way, then drops what the shell discarded and keeps what followed', () => {
      const { widget, pump, acks } = interrupted();
      expect(widget.writes).toEqual(['11']);
      expect(widget.inFlight).toBe(0);

      pump.release(3);
      pump.push('^C\r\n$ ', 5);
      expect(widget.writes).toEqual(['11', '\x1844']);
      widget.finishNext();
      expect(widget.writes.at(-1)).toBe('^C\r\n$ ');
      expect(acks).toEqual([1, 4, 5]);
    });

    it('writes everything held when the shell discarded nothing (or the write failed)', () => {
      const { widget, pump } = interrupted();
      pump.release(null);
      expect(widget.writes).toEqual(['11', '223344']);
    });

    it('drops the rest of a chunk that was half written', () => {
      const widget = slowSink();
      const pump = pumpWith(widget, { maxBatch: 2 });
      pump.push('aaaa', 1);
      pump.push('bb'); // the page's own text is never dropped
      pump.hold();
      widget.finishNext();
      pump.release(1);
      widget.finishNext();
      expect(widget.writes).toEqual(['aa', '\x18b', 'b']);
    });
  });

  describe('floods', () => {
    const lines = (from: number, to: number) =>
      Array.from({ length: to - from + 1 }, (_, i) => `${from + i}\r\n`).join('');

    // A prompt is being parsed while ten events of ten lines each queue up; five lines fill what the user can reach.
    function flooded(hold = false) {
      const widget = slowSink(5);
      const acks: number[] = [];
      const pump = pumpWith(widget, { maxBatch: 10_000, highWater: 10_000, skipAbove: 50 }, acks);
      pump.push('$ ', 1);
      if (hold) pump.hold();
      for (let event = 0; event < 10; event += 1)
        pump.push(lines(event * 10 + 1, event * 10 + 10), event + 2);
      return { widget, pump, acks };
    }

    /** Lets the widget parse, and time pass, until the pump has nothing left to write. */
    function drain(widget: ReturnType<typeof slowSink>) {
      while (widget.inFlight > 0 || widget.waiting > 0) {
        if (widget.inFlight > 0) widget.finishNext();
        else widget.advance(10);
      }
    }

    it('writes only the lines still in reach after a flood, and acknowledges every event', () => {
      const { widget, pump, acks } = flooded();
      drain(widget);
      // The line the flood began on is kept: where the queue starts, the widget may be mid-line.
      expect(widget.writes.join('')).toBe('$ 1\r\n' + lines(96, 100));
      expect(pump.skippedChars).toBeGreaterThan(0);
      expect(acks.at(-1)).toBe(11);
    });

    it('Ctrl-C after dropping still discards exactly the events the shell names', () => {
      const { widget, pump, acks } = flooded(true);
      widget.finishNext();
      pump.release(10); // the shell had sent events up to 10 when the key reached it
      drain(widget);
      expect(widget.writes.join('')).toBe('$ \x18' + lines(96, 100));
      expect(acks.at(-1)).toBe(11);
    });

    it('gives the widget about one screen per frame while a flood goes on, and the last one once it stops', () => {
      const widget = slowSink(5);
      const pump = pumpWith(widget, { maxBatch: 10_000, highWater: 100_000, skipAbove: 50 });
      for (let event = 0; event < 30; event += 1) {
        if (event > 0) widget.advance(10); // an event every 10 ms, parsed at once
        pump.push(lines(event * 100 + 1, event * 100 + 100), event + 1);
        widget.finishNext();
      }
      expect(widget.writes.length).toBeGreaterThanOrEqual(2);
      expect(widget.writes.length).toBeLessThanOrEqual(4); // 290 ms of flood, frames of 100 ms
      expect(widget.writes.join('')).not.toContain('2996\r\n');

      drain(widget); // output stopped: the last screen follows within the quiet time
      expect(widget.clock.now).toBeLessThanOrEqual(290 + 30);
      expect(widget.writes.join('').endsWith(lines(2996, 3000))).toBe(true);
    });

    it('drops nothing while the widget cannot say what is in reach', () => {
      const widget = slowSink(0);
      const pump = pumpWith(widget, { maxBatch: 10_000, highWater: 10_000, skipAbove: 50 });
      pump.push('$ ', 1);
      pump.push(lines(1, 100), 2);
      widget.finishNext();
      expect(widget.writes.join('')).toBe('$ ' + lines(1, 100));
    });
  });

  it('writes nothing more once stopped', () => {
    const widget = slowSink();
    const pump = pumpWith(widget);
    pump.push('a', 1);
    pump.push('b', 2);
    pump.stop();
    widget.finishNext();
    pump.push('c', 3);
    expect(widget.writes).toEqual(['a']);
  });
});
