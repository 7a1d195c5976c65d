// A stored conversation of any length in the server's own transcript format, and a Chromium page
// that opens it as its only tab. Shared by the chat benchmarks.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Browser, LaunchOptions, Page } from 'playwright-core';
import playwrightConfig from '../tests/e2e/playwright.config';
import { startSidecar, type Sidecar } from '../tests/e2e/helpers/sidecar';

export const { chromium } = createRequire(new URL('../tests/e2e/package.json', import.meta.url))('playwright-core');

const TOOL_OUTPUT_BYTES = 200_000;

/** How long a page may take to load a conversation or answer in these benchmarks. */
export const LOAD_TIMEOUT_MS = 120_000;

export function launchOptions(): LaunchOptions {
  const browserProject = playwrightConfig.projects?.find((project) => project.name === 'browser');
  const options = browserProject?.use?.launchOptions ?? {};
  return { headless: true, ...options, args: [...(options.args ?? []), '--enable-precise-memory-info'] };
}

function projectKey(workDir: string): string {
  return [...workDir].map((c) => (/[A-Za-z0-9]/.test(c) ? c : '-')).join('') || '-';
}

/** One transcript line per message, in the server's own record format. */
function transcriptLines(count: number): string[] {
  const lines: string[] = [];
  const start = Date.parse('2026-01-01T00:00:00Z');
  const at = (index: number) => new Date(start + index * 1000).toISOString();
  for (let index = 0; lines.length < count; index += 1) {
    const turn = index % 5;
    if (turn === 0) {
      lines.push(JSON.stringify({ type: 'user', id: `u${index}`, timestamp: at(lines.length), content: `Question ${index}: how does part ${index} work?` }));
    } else if (turn === 1) {
      const content = [
        { type: 'text', text: `Here is **part ${index}**, with a formula $a_${index} = b^2$ and a list:\n\n- one\n- two\n\n\`\`\`ts\nexport function part${index}(x: number) {\n  return x * ${index};\n}\n\`\`\`` },
      ];
      lines.push(JSON.stringify({ type: 'assistant', id: `a${index}`, timestamp: at(lines.length), model: 'scripted', content }));
    } else if (turn === 2) {
      const calls = [0, 1].map((n) => ({ type: 'tool_use', id: `t${index}-${n}`, name: n === 0 ? 'Read' : 'Bash', input: n === 0 ? { file_path: `/src/file${index}.ts` } : { command: `npm test -- ${index}` } }));
      lines.push(JSON.stringify({ type: 'assistant', id: `c${index}`, timestamp: at(lines.length), model: 'scripted', content: calls }));
    } else if (turn === 3) {
      const big = index % 50 === 3 ? 'x'.repeat(TOOL_OUTPUT_BYTES) : `ok ${index}\n`.repeat(20);
      const results = [0, 1].map((n) => ({ type: 'tool_result', tool_use_id: `t${index - 1}-${n}`, content: big, is_error: false }));
      lines.push(JSON.stringify({ type: 'user', id: `r${index}`, timestamp: at(lines.length), content: results }));
    } else {
      lines.push(JSON.stringify({ type: 'assistant', id: `d${index}`, timestamp: at(lines.length), model: 'scripted', content: `Done with part ${index}. Table:\n\n| a | b |\n|---|---|\n| 1 | 2 |` }));
    }
  }
  return lines;
}

export async function createSession(sidecar: Sidecar, workDir: string): Promise<string> {
  const response = await fetch(`${sidecar.url}/api/sessions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ workDir }),
  });
  const body = (await response.json()) as { sessionId: string };
  return body.sessionId;
}

export async function seedConversation(sidecar: Sidecar, workDir: string, count: number): Promise<string> {
  const id = await createSession(sidecar, workDir);
  const dir = path.join(sidecar.configDir, 'projects', projectKey(workDir));
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, `${id}.jsonl`), `${transcriptLines(count).join('\n')}\n`);
  return id;
}

export async function openSession(
  browser: Browser,
  url: string,
  sessionId: string,
  prepare?: (page: Page) => Promise<unknown>,
): Promise<{ page: Page; close: () => Promise<void> }> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  if (prepare) await prepare(page);
  await page.addInitScript((id) => {
    localStorage.setItem('tavlo-locale', 'en');
    localStorage.setItem('tavlo-open-tabs', JSON.stringify({ openTabs: [{ sessionId: id, title: 'Bench', type: 'session' }], activeTabId: id }));
    const observer = new MutationObserver(() => {
      if (document.querySelector('[data-testid="message-list"] .message-row')) {
        (window as unknown as { __firstRowAt: number }).__firstRowAt = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(document, { childList: true, subtree: true });
  }, sessionId);
  await page.goto(url);
  return { page, close: () => context.close() };
}


export interface ChatBench {
  scratch: string;
  workDir: string;
  sidecar: Sidecar;
  browser: Browser;
}

/**
 * One benchmark run: a scratch folder with an empty work folder, a real sidecar (with the
 * environment `prepare` gives), Chromium; everything is stopped and removed afterwards, and a
 * failure prints the sidecar's output.
 */
export function runChatBench(
  name: string,
  body: (bench: ChatBench) => Promise<void>,
  prepare: (scratch: string) => Promise<Record<string, string>> = async () => ({}),
): void {
  let serverLogs: (() => string) | null = null;
  const run = async () => {
    const scratch = await mkdtemp(path.join(os.tmpdir(), `zelvo-bench-${name}-`));
    const workDir = path.join(scratch, 'work');
    await mkdir(workDir);
    const sidecar = await startSidecar({ env: await prepare(scratch) });
    serverLogs = () => sidecar.logs();
    const browser: Browser = await chromium.launch(launchOptions());
    try {
      await body({ scratch, workDir, sidecar, browser });
    } finally {
      await browser.close();
      await sidecar.stop();
      await rm(scratch, { recursive: true, force: true });
    }
  };
  run().catch((error: unknown) => {
    if (serverLogs) console.error(`--- sidecar output ---\n${serverLogs()}`);
    console.error(error);
    process.exitCode = 1;
  });
}

/**
 * A signed-out start offers the cloud sign-in in a modal dialog once the account status is read,
 * and until it is skipped the page behind it takes no input. The server's answer says whether the
 * offer comes, so the wait is for the dialog that will appear, not a guess at its timing.
 */
export async function skipSignInPrompt(page: Page, serverUrl: string): Promise<void> {
  const status = (await (await fetch(`${serverUrl}/api/zelvo/status`)).json()) as { loginKeyPresent?: unknown };
  if (status.loginKeyPresent === true) return;
  const dialog = page.getByTestId('zelvo-login-dialog');
  await dialog.getByRole('button', { name: /Skip for now|暂时跳过/ }).click({ timeout: LOAD_TIMEOUT_MS });
  await dialog.waitFor({ state: 'detached', timeout: LOAD_TIMEOUT_MS });
}
