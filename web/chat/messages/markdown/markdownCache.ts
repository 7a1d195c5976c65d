// Parsed Markdown is kept by content hash: finished messages in a large cache, streaming text in a small one.
import type { RenderedMarkdown } from './markdownEngine';
import { contentKey, LruCache } from './lruCache';

const finishedCache = new LruCache<RenderedMarkdown>(200, 8_000_000);
const streamingCache = new LruCache<RenderedMarkdown>(4);

export function renderCached(
  render: (text: string) => RenderedMarkdown,
  content: string,
  options: { streaming: boolean; cache: boolean },
): RenderedMarkdown {
  if (!options.cache) return render(content);
  const cache = options.streaming ? streamingCache : finishedCache;
  const key = contentKey(content);
  const hit = cache.get(key);
  if (hit) return hit;
  const rendered = render(content);
  cache.set(key, rendered, content.length);
  return rendered;
}

/**
 * Streaming text split where a new block starts (a blank line outside code fences): the head no longer
 * changes and is parsed once, only the tail is parsed again on every update.
 */
export function splitStableHead(text: string): { head: string; tail: string } {
  let inFence: string | null = null;
  let boundary = -1;
  let offset = 0;
  const lines = text.split('\n');
  for (let index = 0; index < lines.length - 1; index += 1) {
    const line = lines[index];
    const fence = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (fence) {
      if (inFence === null) inFence = fence[1];
      else if (fence[1][0] === inFence[0] && line.trim().length >= inFence.length) inFence = null;
    }
    offset += line.length + 1;
    if (inFence === null && line.trim() === '' && index > 0) boundary = offset;
  }
  if (boundary <= 0) return { head: '', tail: text };
  return { head: text.slice(0, boundary), tail: text.slice(boundary) };
}
