import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { CodeViewer } from './CodeViewer';
import { isDiagramBlock, MermaidDiagram } from './MermaidDiagram';
import { katexLibrary, markdownEngine } from './markdown/lazyLibraries';
import { renderCached, splitStreamingBlocks } from './markdown/markdownCache';
import { contentKey, LruCache } from './markdown/lruCache';
import { openExternalLink } from './markdown/safeLinks';
import type { CodeBlock, RenderedMarkdown } from './markdown/markdownEngine';

export type MarkdownVariant = 'default' | 'document' | 'compact';

export interface MarkdownProps {
  content: string;
  variant?: MarkdownVariant;
  cache?: boolean;
  streaming?: boolean;
  /** Return true to take over a link click. */
  onLinkClick?: (href: string) => boolean;
}

/** The parser, once its chunk has arrived; until then messages show as plain text. */
function useMarkdownEngine() {
  const [engine, setEngine] = useState(markdownEngine.current());
  useEffect(() => {
    if (engine) return;
    let live = true;
    markdownEngine.get().then(
      (loaded) => live && setEngine(loaded),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [engine]);
  return engine;
}

const mathCache = new LruCache<string>(200);

async function typeset(element: HTMLElement, source: string, display: boolean): Promise<void> {
  const key = `${display ? 'display' : 'inline'}:${contentKey(source)}`;
  let html = mathCache.get(key);
  if (html === undefined) {
    const katex = await katexLibrary.get();
    try {
      html = katex.renderToString(source, {
        displayMode: display,
        throwOnError: false,
        strict: false,
        trust: false,
      });
    } catch {
      html = '';
    }
    mathCache.set(key, html);
  }
  // An empty result keeps the escaped source that is already in the element.
  if (html && element.isConnected) element.innerHTML = html;
}

function CodeBlockView({ block }: { block: CodeBlock }) {
  if (isDiagramBlock(block.language, block.code)) return <MermaidDiagram source={block.code} />;
  return <CodeViewer code={block.code} language={block.language} />;
}

function RenderedHtml({
  rendered,
  className,
  onLinkClick,
}: {
  rendered: RenderedMarkdown;
  className: string;
  onLinkClick?: (href: string) => boolean;
}) {
  const container = useRef<HTMLDivElement>(null);
  const [slots, setSlots] = useState<{ html: string; elements: HTMLElement[] }>({ html: '', elements: [] });

  useLayoutEffect(() => {
    const root = container.current;
    if (!root) return;
    const elements = [...root.querySelectorAll<HTMLElement>('[data-code-block]')];
    setSlots({ html: rendered.html, elements });
    for (const element of root.querySelectorAll<HTMLElement>('[data-math]')) {
      const piece = rendered.math[Number(element.dataset.math)];
      if (piece) void typeset(element, piece.source, piece.display).catch(() => {});
    }
  }, [rendered]);

  const onClick = (event: MouseEvent) => {
    const anchor = (event.target as HTMLElement).closest('a');
    if (!anchor) return;
    // Links never navigate the app window itself.
    event.preventDefault();
    const href = anchor.getAttribute('href');
    if (!href) return;
    if (onLinkClick?.(href)) return;
    openExternalLink(href);
  };

  return (
    <>
      <div
        ref={container}
        className={className}
        onClick={onClick}
        dangerouslySetInnerHTML={{ __html: rendered.html }}
      />
      {slots.html === rendered.html &&
        slots.elements.map((element) => {
          const block = rendered.codeBlocks[Number(element.dataset.codeBlock)];
          return block ? createPortal(<CodeBlockView block={block} />, element) : null;
        })}
    </>
  );
}

function MarkdownPart({
  content,
  streaming,
  cache,
  className,
  onLinkClick,
}: {
  content: string;
  streaming: boolean;
  cache: boolean;
  className: string;
  onLinkClick?: (href: string) => boolean;
}) {
  const engine = useMarkdownEngine();
  const rendered = useMemo(
    () => (engine ? renderCached(engine.renderMarkdownToHtml, content, { streaming, cache }) : null),
    [engine, content, streaming, cache],
  );
  if (!rendered) return <div className={`${className} markdown--plain`}>{content}</div>;
  return <RenderedHtml rendered={rendered} className={className} onLinkClick={onLinkClick} />;
}

/** Markdown with GitHub extensions, math, diagrams and highlighted code; HTML is sanitised. */
export const Markdown = memo(function Markdown({
  content,
  variant = 'default',
  cache = true,
  streaming = false,
  onLinkClick,
}: MarkdownProps) {
  const className = `markdown markdown--${variant}`;
  if (!streaming) {
    return (
      <MarkdownPart
        content={content}
        streaming={false}
        cache={cache}
        className={className}
        onLinkClick={onLinkClick}
      />
    );
  }
  // While streaming only the last piece is parsed again on each update.
  const blocks = splitStreamingBlocks(content);
  return (
    <div className="markdown-stream">
      {blocks.map((block, index) => (
        <MarkdownPart
          key={index}
          content={block}
          streaming
          cache={cache && index < blocks.length - 1}
          className={className}
          onLinkClick={onLinkClick}
        />
      ))}
    </div>
  );
});
