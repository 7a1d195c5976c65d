// What a first visit downloads before any lazy chunk: the files index.html
// references eagerly (scripts, module preloads, style sheets) and the modules
// those scripts import statically.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';

export interface AssetSize {
  file: string;
  raw: number;
  gzip: number;
}

export interface FirstLoad {
  html: AssetSize;
  scripts: AssetSize[];
  styles: AssetSize[];
}

export function sizeOf(distDir: string, file: string): AssetSize {
  const bytes = readFileSync(path.join(distDir, file));
  return { file, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
}

export function total(assets: AssetSize[]): { raw: number; gzip: number } {
  return assets.reduce((sum, asset) => ({ raw: sum.raw + asset.raw, gzip: sum.gzip + asset.gzip }), { raw: 0, gzip: 0 });
}

function attributes(tag: string): Record<string, string> {
  const found: Record<string, string> = {};
  for (const [, name, , doubleQuoted, singleQuoted, bare] of tag.matchAll(
    /([\w-]+)(\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g,
  )) {
    found[name.toLowerCase()] = doubleQuoted ?? singleQuoted ?? bare ?? '';
  }
  return found;
}

/** Turns a reference from the page or a module into a path inside dist, or null for other origins and data. */
function localPath(reference: string, fromFile: string): string | null {
  if (/^(?:[a-z][a-z0-9+.-]*:|\/\/)/i.test(reference)) return null;
  const withoutQuery = reference.split(/[?#]/)[0];
  const resolved = withoutQuery.startsWith('/')
    ? withoutQuery.slice(1)
    : path.posix.join(path.posix.dirname(fromFile), withoutQuery);
  return path.posix.normalize(resolved);
}

/** The import statements a bundler puts at the top of a module; dynamic import() calls are lazy and left out. */
export function staticImports(source: string): string[] {
  const found: string[] = [];
  const statement = /^\s*(?:\/\*[\s\S]*?\*\/\s*)*import\s*(?:[\w$*{}\s,]+?\s*from\s*)?(["'])([^"']+)\1\s*;?/;
  let rest = source;
  for (let match = statement.exec(rest); match; match = statement.exec(rest)) {
    found.push(match[2]);
    rest = rest.slice(match[0].length);
  }
  return found;
}

export function firstLoad(distDir: string): FirstLoad {
  const html = readFileSync(path.join(distDir, 'index.html'), 'utf8');
  const scripts = new Set<string>();
  const styles = new Set<string>();

  for (const [tag] of html.matchAll(/<(?:script|link)\b[^>]*>/gi)) {
    const attrs = attributes(tag.replace(/^<\w+|\/?>$/g, ''));
    if (/^<script/i.test(tag) && attrs.src !== undefined && !('async' in attrs)) {
      const file = localPath(attrs.src, 'index.html');
      if (file) scripts.add(file);
    } else if (/^<link/i.test(tag) && attrs.href !== undefined) {
      const rel = (attrs.rel ?? '').toLowerCase().split(/\s+/);
      const file = localPath(attrs.href, 'index.html');
      if (!file) continue;
      if (rel.includes('modulepreload')) scripts.add(file);
      else if (rel.includes('stylesheet')) styles.add(file);
    }
  }

  // Follow static imports in case the bundler did not list every one as a preload.
  const pending = [...scripts];
  while (pending.length > 0) {
    const file = pending.pop() as string;
    for (const reference of staticImports(readFileSync(path.join(distDir, file), 'utf8'))) {
      const imported = localPath(reference, file);
      if (!imported) continue;
      const target = imported.endsWith('.css') ? styles : scripts;
      if (target.has(imported)) continue;
      target.add(imported);
      if (target === scripts) pending.push(imported);
    }
  }

  return {
    html: sizeOf(distDir, 'index.html'),
    scripts: [...scripts].sort().map((file) => sizeOf(distDir, file)),
    styles: [...styles].sort().map((file) => sizeOf(distDir, file)),
  };
}
