// Heavy renderers load on first use; each is fetched once and shared by every message.
import type { RenderedMarkdown } from './markdownEngine';

type MarkdownEngine = typeof import('./markdownEngine');
type Katex = typeof import('katex').default;
type Mermaid = typeof import('mermaid').default;
type Highlighter = typeof import('./highlighter');

function once<T>(load: () => Promise<T>): { get: () => Promise<T>; current: () => T | null } {
  let promise: Promise<T> | null = null;
  let value: T | null = null;
  return {
    get: () => {
      promise ??= load().then(
        (loaded) => (value = loaded),
        (error: unknown) => {
          promise = null; // A failed chunk download may succeed on the next try.
          throw error;
        },
      );
      return promise;
    },
    current: () => value,
  };
}

export const markdownEngine = once<MarkdownEngine>(() => import('./markdownEngine'));
export const katexLibrary = once<Katex>(async () => {
  await import('katex/dist/katex.min.css');
  return (await import('katex')).default;
});
export const mermaidLibrary = once<Mermaid>(async () => (await import('mermaid')).default);
export const highlighterLibrary = once<Highlighter>(() => import('./highlighter'));

export type { RenderedMarkdown };
