// Moves a terminal's output from the shell's events into the widget without
// blocking the page: one write in flight at a time, each sized so that the
// widget parses it within a frame's budget (measured from the previous
// write's callback). Each event is acknowledged to the shell (which then sends
// more) as soon as it arrives while the queue is short, else once it has been
// handed over, so the shell is held back only while the widget is behind.
// Memory stays bounded even if acknowledgements are not honoured: past the
// high-water mark the oldest queued output is dropped.
//
// Floods: once the queue is long, output that the lines after it would push
// out of the screen and the scrollback before anyone saw it is dropped unparsed
// (see unreachableOutput.ts); what the user can reach ends up the same, and a
// flood costs the widget only its last screens. While that goes on, the widget
// gets a new screen about ten times a second rather than each time output
// arrives: most of what it would parse in between is dropped by the next event.
//
// Ctrl-C: the shell answers an interrupting key with the last event it had
// sent; output up to there that is not in the widget yet is dropped, as a
// terminal flushes its queue. Until that answer arrives the pump holds what
// comes in, since it cannot yet tell output from before the key from output
// after it.

import { findUnreachableSpan, type UnreachableSpan } from './unreachableOutput';

export interface OutputSink {
  /** Writes into the widget; `done` runs once the widget has parsed the data. */
  write(data: string, done: () => void): void;
  /** Complete lines that must follow dropped output for it to be out of reach; 0: never drop. */
  reachableLines?(): number;
}

interface Chunk {
  data: string;
  seq: number | null;
}

export interface PumpLimits {
  /** Smallest and largest write, in characters. */
  minBatch: number;
  maxBatch: number;
  /** Time one write may take to parse, in ms. */
  budgetMs: number;
  highWater: number;
  /** Queue length, in characters, up to which an event is acknowledged as soon as it arrives. */
  lowWater: number;
  /** Queue length, in characters, from which unreachable output is looked for. */
  skipAbove: number;
  /** While output is being dropped: the least time between two screens, in ms … */
  floodFrameMs: number;
  /** … unless no output came for this long (the flood is over). */
  floodQuietMs: number;
}

/** Runs `task` after `ms`; answers a function that cancels it. */
export type Scheduler = (task: () => void, ms: number) => () => void;

const timerScheduler: Scheduler = (task, ms) => {
  const timer = setTimeout(task, ms);
  return () => clearTimeout(timer);
};

export const DEFAULT_LIMITS: PumpLimits = {
  /** Small: the widget parses a write in one go, and larger ones made tasks of 50-100 ms in the web view. */
  minBatch: 1024,
  maxBatch: 8 * 1024,
  budgetMs: 12,
  /** Far above what the shell's window sends; reached only when flow control is not honoured. */
  highWater: 8 * 1024 * 1024,
  /** What the widget parses in about a tenth of a second. */
  lowWater: 128 * 1024,
  /** About what the widget parses in a few frames. */
  skipAbove: 64 * 1024,
  floodFrameMs: 100,
  floodQuietMs: 30,
};

/** Cancels an escape sequence cut short by dropped output, so it cannot swallow what follows. */
const CANCEL_SEQUENCE = '\x18';

export class OutputPump {
  private queue: Chunk[] = [];
  private queuedChars = 0;
  private writing = false;
  private stopped = false;
  private holds = 0;
  private batch: number;
  private acknowledgedThrough = 0;
  /** During a flood: when the current screen began, and until when writes wait for the next one. */
  private frameStartedAt = -Infinity;
  private writeAfter = -Infinity;
  private cancelWake: (() => void) | null = null;
  /** Characters dropped at the high-water mark (figures for benchmarks and tests). */
  droppedChars = 0;
  /** Characters dropped as out of reach. */
  skippedChars = 0;
  /** Characters handed to the widget so far. */
  writtenChars = 0;

  constructor(
    private readonly sink: OutputSink,
    private readonly acknowledge: (seq: number) => void,
    private readonly limits: PumpLimits = DEFAULT_LIMITS,
    private readonly now: () => number = () => performance.now(),
    private readonly schedule: Scheduler = timerScheduler,
  ) {
    this.batch = limits.minBatch;
  }

  push(data: string, seq?: number): void {
    if (this.stopped || data === '') return;
    this.queue.push({ data, seq: seq ?? null });
    this.queuedChars += data.length;
    while (this.queuedChars > this.limits.highWater && this.queue.length > 1) {
      const dropped = this.queue.shift()!;
      this.queuedChars -= dropped.data.length;
      this.droppedChars += dropped.data.length;
    }
    if (this.queuedChars >= this.limits.skipAbove) this.dropUnreachable();
    this.writeNext();
    if (seq !== undefined && this.queuedChars <= this.limits.lowWater) this.acknowledgeThrough(seq);
  }

  /** Holds back writes until `release`; for the time an interrupting key is on its way to the shell. */
  hold(): void {
    this.holds += 1;
  }

  /**
   * Ends a hold. With `discardThrough`, queued output of events up to that seq is dropped
   * (what is already in the widget stays).
   */
  release(discardThrough: number | null = null): void {
    this.holds = Math.max(0, this.holds - 1);
    if (discardThrough !== null) this.discardThrough(discardThrough);
    this.writeNext();
  }

  /** Stops writing; queued output is discarded. */
  stop(): void {
    this.stopped = true;
    this.cancelWake?.();
    this.cancelWake = null;
    this.queue = [];
    this.queuedChars = 0;
  }

  get pendingChars(): number {
    return this.queuedChars;
  }

  /** The current write size, in characters (adapts to how fast the widget parses). */
  get batchChars(): number {
    return this.batch;
  }

  private discardThrough(seq: number): void {
    const kept = this.queue.filter((chunk) => chunk.seq === null || chunk.seq > seq);
    if (kept.length === this.queue.length) return;
    this.queue = kept;
    this.queuedChars = kept.reduce((sum, chunk) => sum + chunk.data.length, 0);
    this.queue.unshift({ data: CANCEL_SEQUENCE, seq: null });
    this.queuedChars += CANCEL_SEQUENCE.length;
  }

  private acknowledgeThrough(seq: number): void {
    if (seq <= this.acknowledgedThrough) return;
    this.acknowledgedThrough = seq;
    this.acknowledge(seq);
  }

  private dropUnreachable(): void {
    const keepLines = this.sink.reachableLines?.() ?? 0;
    if (keepLines <= 0) return;
    const text = this.queue.map((chunk) => chunk.data).join('');
    const span = findUnreachableSpan(text, keepLines, this.limits.skipAbove / 2);
    if (!span) return;
    this.queue = cutSpan(this.queue, span);
    this.queuedChars = text.length - (span.end - span.start) + span.replay.length;
    this.skippedChars += span.end - span.start;
    const now = this.now();
    const { floodFrameMs, floodQuietMs } = this.limits;
    if (now >= this.frameStartedAt + floodFrameMs) {
      this.frameStartedAt = now; // time for a new screen: what is left is written now
      this.writeAfter = -Infinity;
    } else {
      this.writeAfter = Math.min(now + floodQuietMs, this.frameStartedAt + floodFrameMs);
    }
  }

  /** Whether writes wait for the flood's next screen; if so, they resume on their own. */
  private waitingForFrame(): boolean {
    const wait = this.writeAfter - this.now();
    if (wait <= 0) return false;
    if (!this.cancelWake) {
      this.cancelWake = this.schedule(() => {
        this.cancelWake = null;
        if (this.now() >= this.writeAfter) this.frameStartedAt = this.now(); // the next screen begins
        this.writeNext();
      }, wait);
    }
    return true;
  }

  private writeNext(): void {
    while (!this.writing && !this.stopped && this.holds === 0 && this.queue.length > 0) {
      if (this.waitingForFrame()) return;
      const { data, acknowledged } = this.takeBatch();
      // Acknowledged on hand-over: the shell prepares the next window while the widget parses this one.
      if (acknowledged !== null) this.acknowledgeThrough(acknowledged);
      if (data === '') continue; // all that was left of dropped output was its acknowledgement
      this.writing = true;
      this.writtenChars += data.length;
      const started = this.now();
      this.sink.write(data, () => {
        this.writing = false;
        this.adapt(data.length, this.now() - started);
        this.writeNext();
      });
    }
  }

  /** Takes up to one batch from the queue, splitting a chunk when it is larger. */
  private takeBatch(): { data: string; acknowledged: number | null } {
    const parts: string[] = [];
    let size = 0;
    let acknowledged: number | null = null;
    while (this.queue.length > 0 && size < this.batch) {
      const chunk = this.queue[0];
      const room = this.batch - size;
      if (chunk.data.length <= room) {
        this.queue.shift();
        parts.push(chunk.data);
        size += chunk.data.length;
        if (chunk.seq !== null) acknowledged = chunk.seq;
        continue;
      }
      const cut = splitPoint(chunk.data, room);
      if (cut === 0 && size > 0) break;
      const taken = chunk.data.slice(0, Math.max(cut, 1));
      chunk.data = chunk.data.slice(taken.length);
      parts.push(taken);
      size += taken.length;
      break;
    }
    this.queuedChars -= size;
    return { data: parts.join(''), acknowledged };
  }

  /** Sizes the next write so that parsing it takes about the budget. */
  private adapt(chars: number, elapsedMs: number): void {
    const { minBatch, maxBatch, budgetMs } = this.limits;
    if (chars < this.batch / 2) return; // a small write says little about the widget's speed
    const scaled = elapsedMs > 0 ? (chars * budgetMs) / elapsedMs : maxBatch;
    // Grow gently, shrink at once: one slow write must not be followed by another.
    const next = Math.min(scaled, this.batch * 2);
    this.batch = Math.round(Math.min(maxBatch, Math.max(minBatch, next)));
  }
}

/**
 * The queue without `span` (offsets into its joined text), the replay in its
 * place. Every piece keeps its event's seq, so acknowledgements and Ctrl-C's
 * discarding treat it as that event; an event dropped whole leaves nothing,
 * its seq being covered by the later event that holds the span's end.
 */
function cutSpan(queue: Chunk[], span: UnreachableSpan): Chunk[] {
  const pieces: Chunk[] = [];
  let from = 0;
  for (const chunk of queue) {
    const to = from + chunk.data.length;
    if (from < span.start)
      pieces.push({ data: chunk.data.slice(0, Math.min(to, span.start) - from), seq: chunk.seq });
    if (from < span.end && span.end <= to) pieces.push({ data: span.replay, seq: chunk.seq });
    if (to > span.end)
      pieces.push({ data: chunk.data.slice(Math.max(from, span.end) - from), seq: chunk.seq });
    from = to;
  }
  return pieces.filter((piece) => piece.data !== '' || piece.seq !== null);
}

/** The largest cut at or below `at` that does not split a surrogate pair. */
function splitPoint(data: string, at: number): number {
  if (at <= 0) return 0;
  const before = data.charCodeAt(at - 1);
  return before >= 0xd800 && before <= 0xdbff ? at - 1 : at;
}
