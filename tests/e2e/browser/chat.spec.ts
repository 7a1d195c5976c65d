// A conversation against the real server and its scripted model: streaming, rendering, reload,
// and a server that dies mid-turn.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chat, createSession, openAsTab, scriptPath, sendText } from '../helpers/chat';
import { expect, openMainShell, test } from '../helpers/browser';
import { startSidecar, type Sidecar } from '../helpers/sidecar';

test.use({ sidecarOptions: { env: { VESPER_SCRIPTED_MODEL: scriptPath('rich-reply.json') } } });

let workDir = '';
test.beforeEach(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-chat-work-'));
});
test.afterEach(async () => {
  await rm(workDir, { recursive: true, force: true });
});

test('a sent message streams back a reply with reasoning, highlighted code, math, a diagram and a tool card', async ({
  page,
  sidecar,
  pageErrors,
}) => {
  const sessionId = await createSession(sidecar, workDir);
  await openAsTab(page, sessionId);
  await openMainShell(page, sidecar.url);
  await expect(chat.view(page)).toBeVisible();

  await sendText(page, 'show me around');
  await expect(chat.userMessages(page)).toHaveText(['show me around']);
  const reply = chat.replies(page).last();
  await expect(reply).toContainText('Here is a tour for: show me around');
  await expect(reply).toContainText('Done.');

  // Reasoning sits collapsed with its first line.
  await expect(page.getByTestId('thinking')).toContainText('The user wants a tour');
  // Code is highlighted by the lazily loaded highlighter.
  const code = reply.getByTestId('code-viewer').filter({ hasText: 'def area' });
  await expect(code.locator('.hljs-keyword').first()).toHaveText('def');
  // TeX is typeset, inline and as a display block.
  await expect(reply.locator('.math-inline .katex')).toHaveCount(1);
  await expect(reply.locator('.math-display .katex-display')).toHaveCount(1);
  // The diagram is drawn as an image.
  await expect(reply.getByTestId('mermaid-diagram').locator('svg')).toBeVisible();
  // The tool call is a card that opens with the keyboard.
  const card = page.getByTestId('tool-card').filter({ hasText: 'README.md' });
  await expect(card).toContainText('Read');
  await card.getByRole('button').first().focus();
  await page.keyboard.press('Enter');
  await expect(card.getByTestId('code-viewer')).toContainText('A small demo.');

  await expect(chat.view(page)).toHaveAttribute('data-chat-state', 'idle');
  // The finished reply was announced once, not per streamed piece.
  await expect(page.getByTestId('message-announcer')).toContainText('Reply: Here is a tour');
  // Endpoints that are not served yet answer 404; everything else must run clean.
  expect(pageErrors.filter((error) => !error.includes('Failed to load resource'))).toEqual([]);
});

test('reloading the page shows the conversation once', async ({ page, sidecar }) => {
  const sessionId = await createSession(sidecar, workDir);
  await openAsTab(page, sessionId);
  await openMainShell(page, sidecar.url);
  await sendText(page, 'first question');
  await expect(chat.replies(page).last()).toContainText('Done.');
  await expect(chat.view(page)).toHaveAttribute('data-chat-state', 'idle');

  await page.reload();
  await expect(chat.view(page)).toBeVisible({ timeout: 30_000 });
  await expect(chat.replies(page)).toHaveCount(1);
  await expect(chat.userMessages(page)).toHaveText(['first question']);
  await expect(chat.replies(page)).toContainText(['Here is a tour for: first question']);
  await expect(page.getByTestId('tool-card')).toHaveCount(1);
});

test('links leave the page in a new tab with no opener, and unsafe ones are not links', async ({ page, sidecar, context }) => {
  const sessionId = await createSession(sidecar, workDir);
  await openAsTab(page, sessionId);
  await openMainShell(page, sidecar.url);
  await sendText(page, 'a link please');
  const reply = chat.replies(page).last();
  await expect(reply).toContainText('See the docs and this.');
  await expect(reply.locator('a')).toHaveCount(2);
  await expect(reply.locator('a[href]')).toHaveCount(1);

  // The outside site is answered locally: this machine has no internet.
  await context.route('https://example.com/**', (route) => route.fulfill({ body: '<title>docs</title>', contentType: 'text/html' }));
  const popup = context.waitForEvent('page');
  await reply.getByRole('link', { name: 'the docs' }).click();
  const opened = await popup;
  expect(opened.url()).toContain('https://example.com/docs');
  expect(await opened.evaluate(() => window.opener)).toBeNull();
  await opened.close();
  expect(page.url()).toBe(`${sidecar.url}/`);
});

test('after the server is killed mid-turn and started again, the page reconnects and sends what was typed once', async ({
  page,
}) => {
  // This test owns its server so that it can kill and restart it on the same port.
  let server: Sidecar | null = await startSidecar({ env: { VESPER_SCRIPTED_MODEL: scriptPath('rich-reply.json') } });
  const { port, configDir } = server;
  try {
    const sessionId = await createSession(server, workDir);
    await openAsTab(page, sessionId);
    await openMainShell(page, server.url);
    await sendText(page, 'slow please');
    await expect(page.getByTestId('streaming-reply')).toContainText('Working through');

    await server.kill();
    await sendText(page, 'typed while the server was down');
    await expect(chat.userMessages(page)).toHaveCount(2);

    server = await server.restart();
    expect(server.port).toBe(port);
    expect(server.configDir).toBe(configDir);
    // Reconnected: the cut-off turn is over, and the queued message got its own reply.
    await expect(chat.replies(page).filter({ hasText: 'typed while the server was down' })).toHaveCount(1, { timeout: 45_000 });
    await expect(chat.view(page)).toHaveAttribute('data-chat-state', 'idle');

    await page.reload();
    await expect(chat.view(page)).toBeVisible({ timeout: 30_000 });
    const texts = await chat.userMessages(page).allTextContents();
    expect(texts.filter((text) => text === 'typed while the server was down')).toHaveLength(1);
    await expect(chat.replies(page).filter({ hasText: 'typed while the server was down' })).toHaveCount(1);
  } finally {
    await server?.stop();
  }
});
