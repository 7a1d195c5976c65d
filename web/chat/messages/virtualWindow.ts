// Which items of a long list are rendered: those within the viewport plus a margin above and below;
// the rest are replaced by spacers of their (measured or estimated) height.

export const VIRTUAL_ITEM_THRESHOLD = 120;
export const VIRTUAL_WEIGHT_THRESHOLD = 120_000;
export const OVERSCAN_PX = 1200;
export const SPACER_CHUNK_PX = 800;

export function shouldVirtualize(itemCount: number, totalWeight: number): boolean {
  return itemCount >= VIRTUAL_ITEM_THRESHOLD || totalWeight >= VIRTUAL_WEIGHT_THRESHOLD;
}

export interface VisibleWindow {
  start: number;
  /** One past the last rendered item. */
  end: number;
  before: number;
  after: number;
}

export function computeWindow(
  heights: number[],
  scrollTop: number,
  viewportHeight: number,
  overscan = OVERSCAN_PX,
): VisibleWindow {
  const top = scrollTop - overscan;
  const bottom = scrollTop + viewportHeight + overscan;
  let offset = 0;
  let start = heights.length;
  let before = 0;
  for (let index = 0; index < heights.length; index += 1) {
    if (offset + heights[index] > top) {
      start = index;
      before = offset;
      break;
    }
    offset += heights[index];
  }
  if (start === heights.length) before = offset;
  let end = start;
  let cursor = before;
  while (end < heights.length && cursor < bottom) {
    cursor += heights[end];
    end += 1;
  }
  let after = 0;
  for (let index = end; index < heights.length; index += 1) after += heights[index];
  return { start, end, before, after };
}

/** A tall spacer as several blocks, so no single element gets absurdly high. */
export function spacerChunks(height: number): number[] {
  const chunks: number[] = [];
  let left = Math.max(0, Math.round(height));
  while (left > 0) {
    const chunk = Math.min(SPACER_CHUNK_PX, left);
    chunks.push(chunk);
    left -= chunk;
  }
  return chunks;
}

/** Small least-recently-used memory keyed by session. */
export class SessionMemory<V> {
  private readonly entries = new Map<string, V>();
  constructor(private readonly limit: number) {}

  get(sessionId: string): V | undefined {
    const value = this.entries.get(sessionId);
    if (value !== undefined) {
      this.entries.delete(sessionId);
      this.entries.set(sessionId, value);
    }
    return value;
  }

  set(sessionId: string, value: V): void {
    this.entries.delete(sessionId);
    this.entries.set(sessionId, value);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }
}
