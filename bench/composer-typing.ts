// Composer benchmark in Chromium against a real vesper-sidecar. Prints figures; never fails on a time.
//
// 1. Typing: input-to-paint latency per keystroke (p50 / p95) in the composer of a 5,000-message
//    conversation against an empty one. A keystroke is timed from its keydown event to the first
//    animation frame after the text field changed, plus a task (the frame has been handed over).
// 2. Menus: "/" over 500 commands and "@" over a folder of 100,000 files (the server's search,
//    bounded to 200 answers): time from the keystroke to the painted menu, and for "@" the server's
//    search on its own and the time from its answer to the painted menu.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import type { Sidecar } from '../tests/e2e/helpers/sidecar';
import { LOAD_TIMEOUT_MS, openSession, runChatBench, seedConversation, skipSignInPrompt } from './chat-fixtures';

const KEYSTROKES = 120;
const WARM_UP_KEYSTROKES = 10;
const COMMANDS = 500;
const FILES = Number(process.env.BENCH_MENU_FILES ?? 100_000);
const FILES_PER_FOLDER = 1000;
const MENU_RUNS = 7;
/** A menu that never shows its option counts as a failed run instead of stopping the benchmark. */
const MENU_GIVE_UP_MS = 15_000;
const COMPOSER = '[data-testid="composer"] textarea';

function percentile(values: number[], share: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))] ?? 0;
}

/** Installs the probe: keydown time → first frame after the field's input event. */
async function installTypingProbe(page: Page): Promise<void> {
  await page.evaluate((selector) => {
    const field = document.querySelector(selector) as HTMLTextAreaElement;
    const probe = window as unknown as { __latencies: number[] };
    probe.__latencies = [];
    let pressedAt = 0;
    field.addEventListener('keydown', (event) => (pressedAt = event.timeStamp), { capture: true });
    field.addEventListener('input', () => {
      const started = pressedAt;
      requestAnimationFrame(() => setTimeout(() => probe.__latencies.push(performance.now() - started), 0));
    });
  }, COMPOSER);
}

async function typingLatencies(browser: Browser, sidecar: Sidecar, sessionId: string, waitForRows: boolean): Promise<number[]> {
  const { page, close } = await openSession(browser, sidecar.url, sessionId);
  try {
    if (waitForRows) await page.waitForSelector('[data-testid="message-list"] .message-row', { timeout: LOAD_TIMEOUT_MS });
    await page.waitForSelector(COMPOSER, { timeout: LOAD_TIMEOUT_MS });
    await skipSignInPrompt(page, sidecar.url);
    await page.waitForTimeout(1500); // let the history, checkpoints and context requests settle
    await page.click(COMPOSER);
    await installTypingProbe(page);
    const text = 'the quick brown fox jumps over the lazy dog and keeps on typing into the composer box while it waits ';
    for (let index = 0; index < KEYSTROKES + WARM_UP_KEYSTROKES; index += 1) {
      await page.keyboard.type(text[index % text.length]);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(200);
    const all = await page.evaluate(() => (window as unknown as { __latencies: number[] }).__latencies);
    return all.slice(WARM_UP_KEYSTROKES);
  } finally {
    await close();
  }
}

interface MenuTiming {
  /** Keydown of the last character → the frame that shows the menu's first matching option has been handed over. */
  toPaint: number;
  /** For "@": the server's search request as the page saw it (request start → response end). */
  search: number | null;
  /** For "@": search answer in → menu painted (ranking, React and drawing of up to 200 rows). */
  afterAnswer: number | null;
}

/** Types `typed` into the composer and times its last keystroke up to the painted menu. */
async function menuTimings(page: Page, typed: string, menu: string, searchPath?: string): Promise<MenuTiming[]> {
  const timings: MenuTiming[] = [];
  for (let run = 0; run < MENU_RUNS; run += 1) {
    await page.fill(COMPOSER, '');
    await page.keyboard.press('Escape');
    await page.type(COMPOSER, typed.slice(0, -1));
    await page.waitForTimeout(300);
    // The probe is installed (and awaited) before the key goes out, so it cannot miss it.
    await page.evaluate(
      ([selector, option, requestPath, giveUpMs]) => {
        (window as unknown as { __menuTiming: Promise<MenuTiming> }).__menuTiming = new Promise<MenuTiming>((resolve) => {
          const field = document.querySelector(selector) as HTMLTextAreaElement;
          let begin = 0;
          let giveUp = 0;
          const painted = () => {
            const at = performance.now();
            clearTimeout(giveUp);
            const request = requestPath
              ? (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
                  .filter((entry) => entry.name.includes(requestPath) && entry.startTime >= begin)
                  .pop()
              : undefined;
            resolve({
              toPaint: at - begin,
              search: request ? request.responseEnd - request.startTime : null,
              afterAnswer: request ? at - request.responseEnd : null,
            });
          };
          const seen = () => {
            // The option is in the document during this frame's callbacks; it is on screen once the
            // frame has been handed over, which the next task observes.
            if (document.querySelector(option)?.textContent?.includes(field.value.slice(1))) setTimeout(painted, 0);
            else requestAnimationFrame(seen);
          };
          field.addEventListener('keydown', (event) => (begin = event.timeStamp), { once: true, capture: true });
          field.addEventListener('input', () => requestAnimationFrame(seen), { once: true });
          giveUp = window.setTimeout(() => {
            console.warn(`menu never showed "${field.value}"; first option: ${document.querySelector(option)?.textContent ?? 'none'}`);
            resolve({ toPaint: Number.NaN, search: null, afterAnswer: null });
          }, giveUpMs);
        });
      },
      [COMPOSER, menu, searchPath ?? '', MENU_GIVE_UP_MS] as const,
    );
    await page.keyboard.type(typed.slice(-1));
    timings.push(await page.evaluate(() => (window as unknown as { __menuTiming: Promise<MenuTiming> }).__menuTiming));
  }
  return timings;
}

/** The server's search alone, asked the way the composer asks it, from outside the browser. */
async function serverSearchTimes(sidecar: Sidecar, workDir: string, search: string, runs = MENU_RUNS): Promise<number[]> {
  const query = new URLSearchParams({ search, maxResults: '200', includeFiles: 'true', path: workDir });
  const times: number[] = [];
  for (let run = 0; run < runs; run += 1) {
    const started = performance.now();
    const response = await fetch(`${sidecar.url}/api/filesystem/browse?${query.toString()}`);
    await response.arrayBuffer();
    times.push(performance.now() - started);
  }
  return times;
}

const median = (values: number[]) => percentile(values.filter((value) => !Number.isNaN(value)), 0.5);
const medianOf = (values: (number | null)[]) => median(values.filter((value): value is number => value !== null));

async function seedFiles(root: string): Promise<void> {
  for (let folder = 0; folder < FILES / FILES_PER_FOLDER; folder += 1) {
    const dir = path.join(root, `pkg${folder}`);
    await mkdir(dir, { recursive: true });
    await Promise.all(
      Array.from({ length: FILES_PER_FOLDER }, (_, index) => writeFile(path.join(dir, `module${index}.ts`), '')),
    );
  }
}

runChatBench('composer', async ({ workDir, sidecar, browser }) => {
    const empty = await seedConversation(sidecar, workDir, 0);
    if (process.env.BENCH_COMPOSER_SKIP_TYPING !== '1') {
    const large = await seedConversation(sidecar, workDir, 5000);
    const base = await typingLatencies(browser, sidecar, empty, false);
    const big = await typingLatencies(browser, sidecar, large, true);
    const ratio = (a: number, b: number) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
    console.log(`Typing ${KEYSTROKES} keystrokes, input to next frame (Chromium, real transcript):`);
    console.log(`  p50  ${percentile(big, 0.5).toFixed(1)} ms in 5,000 messages vs ${percentile(base, 0.5).toFixed(1)} ms empty  ratio ${ratio(percentile(big, 0.5), percentile(base, 0.5))}`);
    console.log(`  p95  ${percentile(big, 0.95).toFixed(1)} ms in 5,000 messages vs ${percentile(base, 0.95).toFixed(1)} ms empty  ratio ${ratio(percentile(big, 0.95), percentile(base, 0.95))} (target ≤ 1.5)`);
    }

    // Menus: the session lists 500 commands (answered for the server here: what is measured is the
    // page's ranking and drawing); 100,000 files sit in the work folder and the server searches them.
    await seedFiles(workDir);
    // The first search after the files appeared: the server reads the whole folder once.
    const [firstSearch] = await serverSearchTimes(sidecar, workDir, 'module99', 1);
    const commands = Array.from({ length: COMMANDS }, (_, index) => ({ name: `task-${index}`, description: `Do task number ${index}` }));
    const { page, close } = await openSession(browser, sidecar.url, empty, (opening) =>
      opening.route('**/slash-commands', (route) => route.fulfill({ json: { commands } })),
    );
    page.on('console', (message) => {
      if (message.type() === 'warning') console.log(`  page: ${message.text()}`);
    });
    try {
      await page.waitForSelector(COMPOSER, { timeout: LOAD_TIMEOUT_MS });
      await skipSignInPrompt(page, sidecar.url);
      await page.waitForTimeout(1500);
      const slash = await menuTimings(page, '/task-49', '[data-testid="slash-option"]');
      const mention = await menuTimings(page, '@module99', '[data-testid="mention-option"]', '/api/filesystem/browse');
      const server = await serverSearchTimes(sidecar, workDir, 'module99');
      console.log(`Menus (median of ${MENU_RUNS}; one frame is 16.7 ms):`);
      console.log(`  "/" over ${COMMANDS} commands, keystroke to painted menu      ${median(slash.map((t) => t.toPaint)).toFixed(1)} ms (target ≤ 16.7)`);
      console.log(`  "@" over ${FILES.toLocaleString('en')} files, keystroke to painted menu ${median(mention.map((t) => t.toPaint)).toFixed(1)} ms (includes the composer's 60 ms typing pause)`);
      console.log(`      server search as the page saw it                 ${medianOf(mention.map((t) => t.search)).toFixed(1)} ms`);
      console.log(`      server search from outside the browser           ${median(server).toFixed(1)} ms (first one, reading the folder: ${firstSearch.toFixed(1)} ms)`);
      console.log(`      answer in to painted menu (≤ 200 rows)           ${medianOf(mention.map((t) => t.afterAnswer)).toFixed(1)} ms (target ≤ 16.7)`);
    } finally {
      await close();
    }
});
