// The Diagnostics and Token usage screens against the real server: an event
// reported to the server's diagnostic log shows with its details, a bundle
// exports into the log folder, the Doctor clears the page's own keys and runs
// the server's repair, and a transcript on disk becomes the usage figures.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chat, createSession, openAsTab } from '../helpers/chat';
import { expect, localStorageValue, openMainShell, preferLocale, test } from '../helpers/browser';

let workDir = '';
test.beforeEach(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-diagnostics-'));
});
test.afterEach(async () => {
  await rm(workDir, { recursive: true, force: true });
});

test('diagnostics: a reported event, an exported bundle and the Doctor', async ({ page, sidecar }) => {
  const reported = await fetch(`${sidecar.url}/api/diagnostics/events`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      type: 'e2e_provider_failed',
      severity: 'error',
      summary: 'Provider answered 502',
      details: { attempt: 2, status: 502 },
    }),
  });
  expect(reported.ok).toBe(true);

  // The Diagnostics screen has no entry in the tab column: /doctor opens it.
  await openAsTab(page, await createSession(sidecar, workDir));
  await openMainShell(page, sidecar.url);
  await chat.composer(page).pressSequentially('/doctor');
  await expect(page.getByTestId('slash-option').first()).toContainText('/doctor');
  await chat.composer(page).press('Tab');
  await chat.composer(page).press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const tab = dialog.getByTestId('diagnostics-tab');
  await expect(tab.getByRole('heading', { name: 'Diagnostics' })).toBeVisible();

  const event = tab
    .getByTestId('diagnostic-events')
    .getByRole('listitem')
    .filter({ hasText: 'Provider answered 502' });
  await expect(event).toContainText('ERROR');
  await expect(event).toContainText('e2e_provider_failed');
  await event.getByText('Details').click();
  await expect(event.locator('pre')).toHaveText('{\n  "attempt": 2,\n  "status": 502\n}');
  const logDir = (await tab.getByTestId('diagnostics-log-dir').textContent()) ?? '';
  expect(logDir).toContain(sidecar.configDir);

  const exported = page.waitForResponse((response) => response.url().endsWith('/api/diagnostics/export'));
  await tab.getByRole('button', { name: 'Export Bundle' }).click();
  const bundle = ((await (await exported).json()) as { bundle: { path: string; fileName: string } }).bundle;
  await expect(page.getByText(`Exported ${bundle.fileName}`)).toBeVisible();
  await expect(tab.getByTestId('diagnostics-exported')).toContainText(bundle.path);

  // The Doctor clears the page's own keys (the language is one of them) and the server's part runs.
  expect(await localStorageValue(page, 'tavlo-locale')).toBe('en');
  await tab.getByRole('button', { name: 'Run Doctor' }).click();
  await expect(tab.getByTestId('doctor-result')).toHaveText(
    /^Cleared [1-9]\d* safe UI key\(s\)\. Server Doctor repair also ran\.$/,
  );
  expect(await localStorageValue(page, 'tavlo-locale')).toBeNull();
  expect(await localStorageValue(page, 'tavlo-open-tabs')).toBeNull();
});

test('token usage: a transcript of today becomes the figures and a day of the heat map', async ({
  page,
  sidecar,
}) => {
  const now = new Date();
  const at = now.toISOString();
  const transcript = [
    { id: 'u1', type: 'user', content: 'hello', timestamp: at },
    {
      id: 'a1',
      type: 'assistant',
      model: 'e2e-model',
      content: [{ type: 'text', text: 'hi' }],
      timestamp: at,
    },
    {
      type: 'usage',
      usage: { input_tokens: 1_000_000, output_tokens: 200_000, cache_read_input_tokens: 50_000 },
      timestamp: at,
    },
  ];
  const project = path.join(sidecar.configDir, 'projects', '-e2e-work');
  await mkdir(project, { recursive: true });
  await writeFile(
    path.join(project, 'e2e-session.jsonl'),
    transcript.map((line) => `${JSON.stringify(line)}\n`).join(''),
  );

  await preferLocale(page, 'en');
  await openMainShell(page, sidecar.url);
  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('tab', { name: 'Token usage' }).click();
  const usage = dialog.getByTestId('usage-tab');

  const today = usage.getByRole('region', { name: 'Today' });
  await expect(today).toContainText('1.3M tokens');
  await expect(today).toContainText('1 session');
  await expect(usage.getByRole('region', { name: '30 days' })).toContainText('1.3M tokens');

  const pad = (value: number) => String(value).padStart(2, '0');
  const localDay = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const grid = usage.getByRole('grid');
  const cell = grid.locator(`[data-date="${localDay}"]`);
  await expect(cell).toHaveAttribute('aria-label', /: 1 session, 1\.3M tokens$/);
  await expect(cell).toHaveAttribute('data-level', '4');

  // Focus on today's cell (the grid's one Tab stop) shows its tooltip; an arrow moves to yesterday.
  await cell.focus();
  await expect(usage.getByTestId('heatmap-tooltip')).toContainText('1 session · 1.3M tokens');
  await page.keyboard.press('ArrowUp');
  await expect(usage.getByTestId('heatmap-tooltip')).toContainText('0 sessions · 0 tokens');
});
