// Time from navigation to the main shell in Chromium, against a blank page
// served by the same sidecar, each load in a fresh browser context (cold cache).
import { cp, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import type { Browser, LaunchOptions } from 'playwright-core';
import playwrightConfig from '../tests/e2e/playwright.config';
import { startSidecar, type Sidecar } from '../tests/e2e/helpers/sidecar';

const { chromium } = createRequire(new URL('../tests/e2e/package.json', import.meta.url))('playwright-core');

const MAIN_SHELL = '[data-testid="main-shell"]';
const BLANK_PAGE = 'bench-blank.html';
const BLANK_READY = 'body[data-bench-blank]';
const LOAD_TIMEOUT_MS = 30_000;

export interface ShellTiming {
  runs: number;
  blankMs: number[];
  shellMs: number[];
  /** Script and style sheet paths the page fetched before the main shell appeared. */
  bootAssets: string[];
}

declare global {
  interface Window {
    __benchReadyAt?: number;
  }
}

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** The same Chromium and flags as the browser end-to-end suite. */
function launchOptions(): LaunchOptions {
  const browserProject = playwrightConfig.projects?.find((project) => project.name === 'browser');
  return { headless: true, ...(browserProject?.use?.launchOptions ?? {}) };
}

/** Loads url in a fresh context; returns milliseconds from navigation start until selector is in the page. */
async function loadUntil(browser: Browser, url: string, selector: string): Promise<{ ms: number; assets: string[] }> {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.addInitScript((wanted) => {
      const observer = new MutationObserver(() => {
        if (window.__benchReadyAt === undefined && document.querySelector(wanted)) {
          window.__benchReadyAt = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document, { childList: true, subtree: true });
    }, selector);
    await page.goto(url);
    await page.waitForFunction(() => window.__benchReadyAt !== undefined, null, { timeout: LOAD_TIMEOUT_MS });
    return await page.evaluate(() => {
      const readyAt = window.__benchReadyAt as number;
      const assets = performance
        .getEntriesByType('resource')
        .filter((entry) => entry.startTime <= readyAt)
        .map((entry) => new URL(entry.name).pathname)
        .filter((pathname) => /\.(?:m?js|css)$/.test(pathname));
      return { ms: readyAt, assets };
    });
  } finally {
    await context.close();
  }
}

export async function timeToShell(distDir: string, runs: number): Promise<ShellTiming> {
  // The blank page lives beside the real files so that one server serves both the same way.
  const served = await mkdtemp(path.join(os.tmpdir(), 'zelvo-bench-dist-'));
  await cp(distDir, served, { recursive: true });
  await writeFile(path.join(served, BLANK_PAGE), '<!doctype html><html><head><title>blank</title></head><body data-bench-blank></body></html>\n');

  let sidecar: Sidecar | undefined;
  let browser: Browser | undefined;
  try {
    sidecar = await startSidecar({ distDir: served });
    browser = (await chromium.launch(launchOptions())) as Browser;
    const blankUrl = `${sidecar.url}/${BLANK_PAGE}`;
    // One untimed load of each warms the server and the browser process.
    await loadUntil(browser, blankUrl, BLANK_READY);
    const { assets } = await loadUntil(browser, sidecar.url, MAIN_SHELL);

    const timing: ShellTiming = { runs, blankMs: [], shellMs: [], bootAssets: [...new Set(assets)] };
    for (let run = 0; run < runs; run += 1) {
      timing.blankMs.push((await loadUntil(browser, blankUrl, BLANK_READY)).ms);
      timing.shellMs.push((await loadUntil(browser, sidecar.url, MAIN_SHELL)).ms);
    }
    return timing;
  } finally {
    await browser?.close();
    await sidecar?.stop();
    await rm(served, { recursive: true, force: true });
  }
}
