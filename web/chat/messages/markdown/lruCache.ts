// Least-recently-used cache with an entry limit and an optional total-size limit.

export class LruCache<V> {
  private readonly entries = new Map<string, { value: V; size: number }>();
  private totalSize = 0;

  constructor(
    private readonly maxEntries: number,
    private readonly maxTotalSize = Number.POSITIVE_INFINITY,
  ) {}

  get(key: string): V | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    this.entries.delete(key);
    this.entries.set(key, entry);
    return entry.value;
  }

  set(key: string, value: V, size = 0): void {
    const previous = this.entries.get(key);
    if (previous) {
      this.totalSize -= previous.size;
      this.entries.delete(key);
    }
    this.entries.set(key, { value, size });
    this.totalSize += size;
    for (const [oldest, entry] of this.entries) {
      if (this.entries.size <= this.maxEntries && this.totalSize <= this.maxTotalSize) break;
      if (oldest === key && this.entries.size === 1) break;
      this.entries.delete(oldest);
      this.totalSize -= entry.size;
    }
  }

  get size(): number {
    return this.entries.size;
  }
}

/** Key of a text: its length and its 32-bit FNV-1a hash in base 36. */
export function contentKey(text: string): string {
  let hash = 0x811c9dc5;
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${text.length}:${hash.toString(36)}`;
}
