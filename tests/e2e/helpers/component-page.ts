// Loads a small page made of the front end's own components (a fixture entry
// bundled on the fly with the web build's esbuild) into the browser, for
// behaviour the application does not yet reach through its own screens.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import type { Page } from '@playwright/test';
import { repoRoot } from './sidecar';

const webDir = path.join(repoRoot, 'web');

interface EsbuildModule {
  build(options: Record<string, unknown>): Promise<{ outputFiles: { text: string }[] }>;
}

async function bundle(entry: string): Promise<string> {
  const esbuildEntry = path.join(webDir, 'node_modules/esbuild/lib/main.js');
  const esbuild = (await import(pathToFileURL(esbuildEntry).href)) as EsbuildModule;
  const result = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    write: false,
    format: 'iife',
    jsx: 'automatic',
    target: 'es2022',
    define: { 'process.env.NODE_ENV': '"production"' },
    // The fixture lives outside web/, but uses the same React as the app.
    nodePaths: [path.join(webDir, 'node_modules')],
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

/** Opens a blank page with the app's style sheets and runs the bundled fixture `entry`. */
export async function openComponentFixture(page: Page, entry: string): Promise<void> {
  const [script, themes, app] = await Promise.all([
    bundle(entry),
    readFile(path.join(webDir, 'styles/themes.css'), 'utf8'),
    readFile(path.join(webDir, 'styles/app.css'), 'utf8'),
  ]);
  await page.setContent('<!doctype html><html lang="en" data-theme="light"><body><div id="root"></div></body></html>');
  await page.addStyleTag({ content: themes + app });
  await page.addScriptTag({ content: script });
}
