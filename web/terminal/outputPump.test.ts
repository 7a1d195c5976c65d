import { describe, expect, it } from 'vitest';
import { OutputPump } from './outputPump';

/** A widget whose writes finish only when the test says so, like a busy parser. */
function slowSink() {
  const writes: string[] = [];
  const pending: (() => void)[] = [];
  return {
    writes,
    sink: {
      write(data: string, done: () => void) {
        writes.push(data);
        pending.push(done);
      },
    },
    finishNext: () => pending.shift()?.(),
    get inFlight() {
      return pending.length;
    },
  };
}

describe('OutputPump', () => {
  it('keeps one write in flight, batches what queued meanwhile, and acknowledges each batch on hand-over', () => {
    const widget = slowSink();
    const acks: number[] = [];
    const pump = new OutputPump(widget.sink, (seq) => acks.push(seq));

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

  it('splits the queue at the batch size but never splits a chunk', () => {
    const widget = slowSink();
    const pump = new OutputPump(widget.sink, () => {}, { batch: 4, highWater: 100 });
    pump.push('xx', 1);
    for (const [data, seq] of [
      ['aa', 2],
      ['bb', 3],
      ['cccccc', 4],
      ['d', 5],
    ] as const)
      pump.push(data, seq);
    widget.finishNext();
    widget.finishNext();
    widget.finishNext();
    expect(widget.writes).toEqual(['xx', 'aabb', 'cccccc', 'd']);
  });

  it('drops the oldest queued output past the high-water mark, so memory stays bounded', () => {
    const widget = slowSink();
    const acks: number[] = [];
    const pump = new OutputPump(widget.sink, (seq) => acks.push(seq), { batch: 1000, highWater: 10 });
    pump.push('first', 1);
    for (let seq = 2; seq <= 101; seq += 1) pump.push('0123', seq);
    expect(pump.pendingChars).toBeLessThanOrEqual(10);
    expect(pump.droppedChars).toBe(98 * 4);

    widget.finishNext();
    expect(widget.writes[1]).toBe('01230123');
    expect(acks.at(-1)).toBe(101);
  });

  it('writes nothing more once stopped', () => {
    const widget = slowSink();
    const pump = new OutputPump(widget.sink, () => {});
    pump.push('a', 1);
    pump.push('b', 2);
    pump.stop();
    widget.finishNext();
    pump.push('c', 3);
    expect(widget.writes).toEqual(['a']);
  });
});
