// Chat benchmark in Chromium against a real vesper-sidecar. Prints figures; never fails on a time.
//
// 1. A 5,000-message conversation (Markdown, code, math, tool calls with 200 kB outputs) stored as a
//    real transcript, against the same conversation cut to 50 messages: time to first render of the
//    chat, p95 frame time while scrolling from the bottom to the top, and JS heap after scrolling.
// 2. Streaming: a scripted turn of 10,000 small text deltas per second for 5 s: text lost, page
//    updates of the streaming reply per animation frame, and the longest main-thread task.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import type { Sidecar } from '../tests/e2e/helpers/sidecar';
import { LOAD_TIMEOUT_MS, createSession, openSession, runChatBench, seedConversation, skipSignInPrompt } from './chat-fixtures';

const STREAM_SECONDS = 5;
const DELTAS_PER_SECOND = 10_000;
const DELTA_TEXT = 'word ';

interface RenderFigures {
  firstRenderMs: number;
  p95FrameMs: number;
  heapBeforeScrollMb: number;
  heapMb: number;
}

async function heapMb(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
  await cdp.detach();
  return heap.usedSize / 1e6;
}

async function measureConversation(browser: Browser, sidecar: Sidecar, sessionId: string): Promise<RenderFigures> {
  const { page, close } = await openSession(browser, sidecar.url, sessionId);
  try {
    await page.waitForSelector('[data-testid="message-list"] .message-row', { timeout: LOAD_TIMEOUT_MS });
    const firstRenderMs = await page.evaluate(() => (window as unknown as { __firstRowAt: number }).__firstRowAt);
    await page.waitForTimeout(1000);
    const heapBeforeScrollMb = await heapMb(page);
    const frames: number[] = await page.evaluate(async () => {
      const scroller = document.querySelector('[data-testid="message-list"]') as HTMLElement;
      const times: number[] = [];
      let last = performance.now();
      // Scroll from the bottom to the top in steps of one screen, one step per frame.
      while (scroller.scrollTop > 0) {
        scroller.scrollTop = Math.max(0, scroller.scrollTop - scroller.clientHeight);
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const now = performance.now();
        times.push(now - last);
        last = now;
        if (times.length > 20_000) break;
      }
      return times;
    });
    const sorted = [...frames].sort((a, b) => a - b);
    const p95FrameMs = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? 0;
    return { firstRenderMs, p95FrameMs, heapBeforeScrollMb, heapMb: await heapMb(page) };
  } finally {
    await close();
  }
}

function streamingScript(): string {
  // Ten deltas per millisecond: one text step of 10 pieces, then a 1 ms pause.
  const steps: unknown[] = [{ type: 'status', state: 'streaming' }];
  const batches = STREAM_SECONDS * 1000;
  for (let batch = 0; batch < batches; batch += 1) {
    steps.push({ type: 'text', text: DELTA_TEXT.repeat(10), chunkSize: DELTA_TEXT.length });
    steps.push({ type: 'delay', ms: 1 });
  }
  return JSON.stringify({ chunkDelayMs: 0, turns: [{ steps }] });
}

interface StreamFigures {
  expectedChars: number;
  renderedChars: number;
  seconds: number;
  updatesPerFrame: number;
  longestTaskMs: number;
}

async function measureStreaming(browser: Browser, sidecar: Sidecar, workDir: string): Promise<StreamFigures> {
  const sessionId = await createSession(sidecar, workDir);
  const { page, close } = await openSession(browser, sidecar.url, sessionId);
  try {
    await page.getByRole('textbox', { name: 'Message' }).waitFor({ timeout: LOAD_TIMEOUT_MS });
    await skipSignInPrompt(page, sidecar.url);
    await page.evaluate(() => {
      const w = window as unknown as { __bench: { frames: number; updates: number; longest: number; running: boolean } };
      w.__bench = { frames: 0, updates: 0, longest: 0, running: true };
      const tick = () => {
        w.__bench.frames += 1;
        if (w.__bench.running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      new MutationObserver((records) => {
        if (records.some((record) => (record.target as Element).closest?.('[data-testid="streaming-reply"]') || (record.target.parentElement?.closest('[data-testid="streaming-reply"]')))) {
          w.__bench.updates += 1;
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) w.__bench.longest = Math.max(w.__bench.longest, entry.duration);
      }).observe({ type: 'longtask', buffered: false });
    });
    const startedAt = Date.now();
    await page.getByRole('textbox', { name: 'Message' }).fill('stream please');
    await page.getByRole('textbox', { name: 'Message' }).press('Enter');
    await page.waitForSelector('[data-testid="chat-view"][data-chat-state="idle"] [data-testid="assistant-message"]', {
      timeout: LOAD_TIMEOUT_MS,
    });
    const seconds = (Date.now() - startedAt) / 1000;
    const figures = await page.evaluate(() => {
      const w = window as unknown as { __bench: { frames: number; updates: number; longest: number; running: boolean } };
      w.__bench.running = false;
      const reply = document.querySelector('[data-testid="assistant-message"] .markdown')?.textContent ?? '';
      return { ...w.__bench, renderedChars: reply.replace(/\s+/g, ' ').trim().length };
    });
    const expectedChars = (DELTA_TEXT.repeat(10 * STREAM_SECONDS * 1000)).trim().length;
    return {
      expectedChars,
      renderedChars: figures.renderedChars,
      seconds,
      updatesPerFrame: figures.updates / Math.max(1, figures.frames),
      longestTaskMs: figures.longest,
    };
  } finally {
    await close();
  }
}

runChatBench(
  'chat',
  async ({ workDir, sidecar, browser }) => {
    const small = await seedConversation(sidecar, workDir, 50);
    const large = await seedConversation(sidecar, workDir, 5000);
    const base = await measureConversation(browser, sidecar, small);
    const big = await measureConversation(browser, sidecar, large);
    const ratio = (a: number, b: number) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
    console.log('Conversation of 5,000 messages vs 50 messages (Chromium, real transcript):');
    console.log(`  first render   ${big.firstRenderMs.toFixed(0)} ms vs ${base.firstRenderMs.toFixed(0)} ms  ratio ${ratio(big.firstRenderMs, base.firstRenderMs)} (target ≤ 3)`);
    console.log(`  p95 frame      ${big.p95FrameMs.toFixed(1)} ms vs ${base.p95FrameMs.toFixed(1)} ms  ratio ${ratio(big.p95FrameMs, base.p95FrameMs)} (target ≤ 2)`);
    console.log(`  heap after     ${big.heapMb.toFixed(1)} MB vs ${base.heapMb.toFixed(1)} MB  ratio ${ratio(big.heapMb, base.heapMb)}`);
    // The conversation's own data (200 kB tool outputs) is in the heap either way; what rendering adds
    // while scrolling through everything must stay flat.
    console.log(`  heap growth while scrolling  ${(big.heapMb - big.heapBeforeScrollMb).toFixed(1)} MB vs ${(base.heapMb - base.heapBeforeScrollMb).toFixed(1)} MB`);

    const stream = await measureStreaming(browser, sidecar, workDir);
    console.log(`Streaming ${DELTAS_PER_SECOND} deltas/s for ${STREAM_SECONDS} s (turn took ${stream.seconds.toFixed(1)} s):`);
    console.log(`  text           ${stream.renderedChars} of ${stream.expectedChars} characters shown${stream.renderedChars === stream.expectedChars ? ' (none lost)' : ' (TEXT LOST)'}`);
    console.log(`  reply updates  ${stream.updatesPerFrame.toFixed(2)} per animation frame`);
    console.log(`  longest task   ${stream.longestTaskMs.toFixed(0)} ms`);
  },
  async (scratch) => {
    const scriptFile = path.join(scratch, 'stream.json');
    await writeFile(scriptFile, streamingScript());
    return { VESPER_SCRIPTED_MODEL: scriptFile };
  },
);
