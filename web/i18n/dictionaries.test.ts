import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { en } from './en';
import { zh } from './zh';

const webRoot = join(__dirname, '..');
const SKIPPED = new Set(['node_modules', 'dist', 'test']);

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (SKIPPED.has(name)) return [];
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// t('key'), tr('key') and the key tables that feed them ('settings.general.themeDark' as a value).
const KEY_PATTERN =
  /\b(?:t|tr)\(\s*'([a-zA-Z]+\.[\w.]+)'|:\s*'((?:app|common|settings|sidebar|workspace|session|errorBoundary|zelvo|tabs)\.[\w.]+)'/g;

describe('dictionaries', () => {
  it('hold the same keys in en and zh', () => {
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
  });

  it('have no empty texts', () => {
    for (const [key, text] of [...Object.entries(en), ...Object.entries(zh)])
      expect(text.trim(), key).not.toBe('');
  });

  // One term per idea: 账号 for "account" (the Account tab's own label), never 账户.
  it('name the account with one Chinese word', () => {
    expect(Object.entries(zh).filter(([, text]) => text.includes('账户'))).toEqual([]);
    expect(zh['settings.tab.account']).toBe('账号');
  });

  it('contain every key the code uses', () => {
    const missing: string[] = [];
    let found = 0;
    for (const file of sourceFiles(webRoot)) {
      for (const match of readFileSync(file, 'utf8').matchAll(KEY_PATTERN)) {
        const key = match[1] ?? match[2];
        found += 1;
        if (!(key in en) || !(key in zh)) missing.push(`${relative(webRoot, file)}: ${key}`);
      }
    }
    expect(found).toBeGreaterThan(0);
    expect(missing).toEqual([]);
  });
});
