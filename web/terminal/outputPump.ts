// Moves a terminal's output from the shell's events into the widget without
// flooding the page: one write in flight at a time, in batches of bounded size,
// each acknowledged to the shell as it is handed over (the shell then sends
// the next window of output). Memory stays bounded even if acknowledgements
// are not honoured: past the high-water mark the oldest queued output is dropped.

export interface OutputSink {
  /** Writes into the widget; `done` runs once the widget has parsed the data. */
  write(data: string, done: () => void): void;
}

interface Chunk {
  data: string;
  seq: number | null;
}

/** Large enough to amortise the widget's per-write cost, small enough that one parse stays short. */
export const MAX_BATCH_CHARS = 64 * 1024;
/** Far above what the shell's window sends; reached only when flow control is not honoured. */
export const HIGH_WATER_CHARS = 8 * 1024 * 1024;

export class OutputPump {
  private queue: Chunk[] = [];
  private queuedChars = 0;
  private writing = false;
  private stopped = false;
  /** Characters dropped at the high-water mark (figures for benchmarks and tests). */
  droppedChars = 0;
  /** Characters handed to the widget so far. */
  writtenChars = 0;

  constructor(
    private readonly sink: OutputSink,
    private readonly acknowledge: (seq: number) => void,
    private readonly limits = { batch: MAX_BATCH_CHARS, highWater: HIGH_WATER_CHARS },
  ) {}

  push(data: string, seq?: number): void {
    if (this.stopped || data === '') return;
    this.queue.push({ data, seq: seq ?? null });
    this.queuedChars += data.length;
    while (this.queuedChars > this.limits.highWater && this.queue.length > 1) {
      const dropped = this.queue.shift()!;
      this.queuedChars -= dropped.data.length;
      this.droppedChars += dropped.data.length;
    }
    if (!this.writing) this.writeNext();
  }

  /** Stops writing; queued output is discarded. */
  stop(): void {
    this.stopped = true;
    this.queue = [];
    this.queuedChars = 0;
  }

  get pendingChars(): number {
    return this.queuedChars;
  }

  private writeNext(): void {
    if (this.stopped || this.queue.length === 0) {
      this.writing = false;
      return;
    }
    let batch = '';
    let lastSeq: number | null = null;
    while (
      this.queue.length > 0 &&
      (batch === '' || batch.length + this.queue[0].data.length <= this.limits.batch)
    ) {
      const chunk = this.queue.shift()!;
      batch += chunk.data;
      if (chunk.seq !== null) lastSeq = chunk.seq;
    }
    this.queuedChars -= batch.length;
    this.writing = true;
    this.writtenChars += batch.length;
    // Acknowledged on hand-over: the shell prepares the next window while the widget parses this one.
    if (lastSeq !== null) this.acknowledge(lastSeq);
    this.sink.write(batch, () => this.writeNext());
  }
}
