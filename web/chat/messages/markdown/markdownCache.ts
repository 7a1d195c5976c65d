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

const CHUNK_AT_BLOCK = 4_000;
const CHUNK_AT_SPACE = 16_000;

/**
 * Streaming text cut into pieces that never change once complete: at a blank line outside code fences
 * once a piece holds 4000 characters, or at a space once it holds 16000 without one. Where a cut falls
 * depends only on the text before it, so as text arrives only the last piece is parsed again.
 */
export function splitStreamingBlocks(text: string): string[] {
  const blocks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let lineStart = 0;
  while (lineStart < text.length) {
    const newline = text.indexOf('\n', lineStart);
    if (newline < 0) break;
    const line = text.slice(lineStart, newline);
    const marker = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (marker) {
      if (fence === null) fence = marker[1];
      else if (marker[1][0] === fence[0] && line.trim().length >= fence.length) fence = null;
    }
    lineStart = newline + 1;
    if (fence === null && line.trim() === '' && lineStart - start >= CHUNK_AT_BLOCK) {
      blocks.push(text.slice(start, lineStart));
      start = lineStart;
    }
  }
  // A very long paragraph still streaming: cut at spaces so that each update parses a bounded tail.
  while (fence === null && text.length - start > CHUNK_AT_SPACE) {
    const space = text.indexOf(' ', start + CHUNK_AT_SPACE);
    if (space < 0 || text.slice(start, space).includes('\n\n')) break;
    blocks.push(text.slice(start, space + 1));
    start = space + 1;
  }
  blocks.push(text.slice(start));
  return blocks;
}
