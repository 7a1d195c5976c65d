// Markdown → sanitised HTML. Loaded on demand: marked and DOMPurify stay out of the first download.
import DOMPurify from 'dompurify';
import { Marked, type Tokens } from 'marked';
import { extractMath, MATH_PLACEHOLDER_PATTERN, type MathPiece } from './mathExtract';
import { safeExternalUrl } from './safeLinks';

export interface CodeBlock {
  code: string;
  language: string;
}

export interface RenderedMarkdown {
  html: string;
  codeBlocks: CodeBlock[];
  math: MathPiece[];
}

export const CODE_BLOCK_ATTRIBUTE = 'data-code-block';
export const MATH_ATTRIBUTE = 'data-math';

let purifierReady = false;

function preparePurifier(): void {
  if (purifierReady) return;
  purifierReady = true;
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName !== 'A') return;
    const safe = safeExternalUrl(node.getAttribute('href'));
    if (safe) {
      node.setAttribute('href', safe);
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noreferrer noopener');
    } else {
      // Not a web address: keep the words, drop the link.
      node.removeAttribute('href');
      node.removeAttribute('target');
    }
  });
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (char) => `&#${char.charCodeAt(0)};`);
}

export function renderMarkdownToHtml(markdown: string): RenderedMarkdown {
  preparePurifier();
  const { text, pieces } = extractMath(markdown);
  const codeBlocks: CodeBlock[] = [];
  const marked = new Marked({ gfm: true, breaks: true });
  marked.use({
    renderer: {
      code(token: Tokens.Code) {
        const language = (token.lang ?? '').trim().split(/\s+/)[0]?.toLowerCase() ?? '';
        codeBlocks.push({ code: token.text, language });
        return `<div ${CODE_BLOCK_ATTRIBUTE}="${codeBlocks.length - 1}"></div>`;
      },
      table(token: Tokens.Table) {
        // Wide tables scroll inside their own box.
        return `<div class="md-table-scroll">${renderTable(this.parser, token)}</div>`;
      },
    },
  });
  const raw = marked.parse(text, { async: false }) as string;
  const clean = DOMPurify.sanitize(raw, {
    ADD_TAGS: ['use'],
    ADD_ATTR: ['xlink:href', 'target', CODE_BLOCK_ATTRIBUTE],
  }) as string;
  const html = clean.replace(MATH_PLACEHOLDER_PATTERN, (whole, index: string) => {
    const piece = pieces[Number(index)];
    if (!piece) return whole;
    const tag = piece.display ? 'div' : 'span';
    return `<${tag} ${MATH_ATTRIBUTE}="${index}" class="${piece.display ? 'math-display' : 'math-inline'}">${escapeHtml(piece.source)}</${tag}>`;
  });
  return { html, codeBlocks, math: pieces };
}

function renderTable(
  parser: { parseInline: (tokens: Tokens.Generic[]) => string },
  token: Tokens.Table,
): string {
  const cell = (content: Tokens.TableCell, header: boolean) => {
    const tag = header ? 'th' : 'td';
    const align = content.align ? ` align="${content.align}"` : '';
    return `<${tag}${align}>${parser.parseInline(content.tokens)}</${tag}>`;
  };
  const head = `<tr>${token.header.map((c) => cell(c, true)).join('')}</tr>`;
  const body = token.rows.map((row) => `<tr>${row.map((c) => cell(c, false)).join('')}</tr>`).join('');
  return `<table><thead>${head}</thead>${body ? `<tbody>${body}</tbody>` : ''}</table>`;
}

/** A rendered diagram, cleaned like message HTML but with the SVG vocabulary allowed. */
export function sanitizeSvg(svg: string): string {
  return DOMPurify.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ['use', 'foreignObject'],
    ADD_ATTR: ['xlink:href'],
  }) as string;
}
