// @vitest-environment jsdom
// happy-dom does not run DOMPurify faithfully; jsdom does, like the browsers.
import { describe, expect, it } from 'vitest';
import { isDiagramBlock } from '../MermaidDiagram';
import { contentKey, LruCache } from './lruCache';
import { splitStreamingBlocks } from './markdownCache';
import { renderMarkdownToHtml } from './markdownEngine';
import { extractMath } from './mathExtract';
import { safeExternalUrl } from './safeLinks';

describe('extractMath', () => {
  it.each([
    ['prices with a space before the closing dollar stay text', 'It costs $5 and $10 today', []],
    ['inline dollars', 'Euler: $e^{i\\pi}+1=0$.', [{ display: false, source: 'e^{i\\pi}+1=0' }]],
    ['display dollars', '$$\n\\int_0^1 x\\,dx\n$$', [{ display: true, source: '\\int_0^1 x\\,dx' }]],
    [
      'bracket forms',
      '\\(a\\) and \\[b\\]',
      [
        { display: false, source: 'a' },
        { display: true, source: 'b' },
      ],
    ],
    ['an escaped dollar is not a delimiter', 'cost \\$5 and $x$', [{ display: false, source: 'x' }]],
    ['inline math never spans lines', '$a\nb$', []],
    ['blank content is not math', '$$ $$', []],
    ['code spans are left alone', 'run `echo $HOME $PATH` now', []],
    ['fenced blocks are left alone', '```sh\necho $a $b$\n```\n$y$', [{ display: false, source: 'y' }]],
    ['a tilde fence closes only with tildes', '~~~\n```\n$q$\n~~~\n$z$', [{ display: false, source: 'z' }]],
  ])('%s', (_name, text, pieces) => {
    expect(extractMath(text).pieces).toEqual(pieces);
  });
});

describe('renderMarkdownToHtml', () => {
  it('never makes an unsafe address clickable and opens web links outside with noopener', () => {
    const { html } = renderMarkdownToHtml(
      '[bad](javascript:alert(1)) [data](data:text/html,x) [ok](https://example.com/a) <a href="JaVaScRiPt:alert(2)">raw</a> <img src=x onerror=alert(3)>',
    );
    const root = document.createElement('div');
    root.innerHTML = html;
    const hrefs = [...root.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs).toEqual([null, null, 'https://example.com/a', null]);
    const ok = root.querySelector('a[href]')!;
    expect(ok.getAttribute('target')).toBe('_blank');
    expect(ok.getAttribute('rel')).toBe('noreferrer noopener');
    expect(html).not.toMatch(/onerror|<script/i);
  });

  it('turns code blocks into placeholders with their language, wraps tables and places math', () => {
    const { html, codeBlocks, math } = renderMarkdownToHtml(
      'Text $x^2$\n\n```TypeScript extra\nconst a = 1;\n```\n\n    indented\n\n| a | b |\n|---|---|\n| 1 | 2 |',
    );
    expect(codeBlocks).toEqual([
      { code: 'const a = 1;', language: 'typescript' },
      { code: 'indented', language: '' },
    ]);
    expect(html).toContain('data-code-block="0"');
    expect(html).toContain('class="md-table-scroll"');
    expect(math).toEqual([{ display: false, source: 'x^2' }]);
    expect(html).toMatch(/<span data-math="0" class="math-inline">x\^2<\/span>/);
  });

  it('keeps single line breaks as breaks', () => {
    expect(renderMarkdownToHtml('one\ntwo').html).toContain('<br>');
  });
});

describe('diagram detection', () => {
  it.each([
    ['mermaid', 'anything', true],
    ['text', 'graph TD\nA-->B', true],
    ['', '\n  sequenceDiagram\n', true],
    ['plain', 'stateDiagram-v2', true],
    ['text', 'graphql is nice', false],
    ['js', 'graph TD', false],
  ])('%j %j → %s', (language, code, expected) => {
    expect(isDiagramBlock(language, code)).toBe(expected);
  });
});

describe('links', () => {
  it.each([
    ['https://a.example/x?y=1', 'https://a.example/x?y=1'],
    ['mailto:me@example.com', 'mailto:me@example.com'],
    ['javascript:alert(1)', null],
    [' java\tscript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['/relative/path', null],
    ['vbscript:x', null],
  ])('%j → %j', (href, expected) => {
    expect(safeExternalUrl(href)).toBe(expected);
  });
});

describe('caches', () => {
  it('drop the least recently used entry first and respect the size budget', () => {
    const cache = new LruCache<number>(2, 10);
    cache.set('a', 1, 4);
    cache.set('b', 2, 4);
    cache.get('a');
    cache.set('c', 3, 1);
    expect([cache.get('a'), cache.get('b'), cache.get('c')]).toEqual([1, undefined, 3]);
    cache.set('d', 4, 9);
    expect([cache.get('c'), cache.get('d'), cache.size]).toEqual([3, 4, 2]);
    cache.set('e', 5, 11);
    expect(cache.size).toBe(1);
  });

  it('key texts by length and FNV-1a hash', () => {
    expect(contentKey('')).toBe(`0:${(0x811c9dc5).toString(36)}`);
    expect(contentKey('a')).toBe(`1:${(0xe40c292c).toString(36)}`);
  });

  it('cut streaming text into pieces that stay the same as more text arrives, never inside a fence', () => {
    const paragraph = `${'p'.repeat(4000)}\n\n`;
    const text = `${paragraph}${paragraph}tail`;
    expect(splitStreamingBlocks(text)).toEqual([paragraph, paragraph, 'tail']);
    expect(splitStreamingBlocks(`${text} more`).slice(0, 2)).toEqual([paragraph, paragraph]);
    const fenced = `\`\`\`\n${'c\n\n'.repeat(3000)}`;
    expect(splitStreamingBlocks(fenced)).toEqual([fenced]);
    const words = 'word '.repeat(10_000);
    const pieces = splitStreamingBlocks(words);
    expect(pieces.join('')).toBe(words);
    expect(Math.max(...pieces.map((piece) => piece.length))).toBeLessThanOrEqual(16_005);
    expect(splitStreamingBlocks(`${words}word `).slice(0, -1)).toEqual(pieces.slice(0, -1));
  });
});
