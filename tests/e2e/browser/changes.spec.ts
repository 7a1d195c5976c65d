// What a turn changed on disk, against the real server and real files: the change card and its
// diffs, undo with the prompt coming back, files the user touched afterwards kept as they are,
// forks, and the inspector's cost with cache tokens.
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { chat, openNewConversation, sendText } from '../helpers/chat';
import { expect, test } from '../helpers/browser';
import { repoRoot } from '../helpers/sidecar';

test.use({
  sidecarOptions: {
    env: { VESPER_SCRIPTED_MODEL: path.join(repoRoot, 'tests/e2e/fixtures/change-turns.json') },
  },
});

const ORIGINAL_MAIN = 'export {};\n';
let workDir = '';
test.beforeEach(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-changes-'));
  await mkdir(path.join(workDir, 'src'));
  await writeFile(path.join(workDir, 'src', 'main.ts'), ORIGINAL_MAIN);
});
test.afterEach(async () => {
  await rm(workDir, { recursive: true, force: true });
});

const exists = (file: string) =>
  stat(file).then(
    () => true,
    () => false,
  );

/** Sends the prompt that writes notes.txt and edits src/main.ts, allowing both edits. */
async function runEditingTurn(page: Page) {
  await sendText(page, 'please edit two files');
  for (let answered = 0; answered < 2; answered += 1) {
    const open = page.locator('[data-testid="permission-card"][data-open="true"]');
    await expect(open).toBeVisible();
    await open.getByTestId('permission-allow').click();
  }
  await expect(chat.replies(page).last()).toContainText('Edited two files.');
  return page.getByTestId('change-card');
}

test('a turn that edits two files shows its card and diff, and undo restores the files and the prompt', async ({
  page,
  sidecar,
}) => {
  await openNewConversation(page, sidecar, workDir);

  const card = await runEditingTurn(page);
  await expect(card).toContainText('2 files changed');
  await expect(card.getByTestId('change-insertions')).toHaveText('+4');
  await expect(card.getByTestId('change-deletions')).toHaveText('-1');
  await expect(card.getByTestId('change-file')).toHaveText([/notes\.txt/, /src\/main\.ts/]);

  await card.getByRole('button', { name: 'Show diff of src/main.ts' }).click();
  const diff = card.getByTestId('diff-view');
  await expect(diff.locator('[data-kind="removed"]')).toHaveText([/export \{\};/]);
  await expect(diff.locator('[data-kind="added"]')).toHaveText([/export const answer = 42;/, /export const question/]);

  await card.getByTestId('change-undo').click();
  await page.getByTestId('rewind-confirm-button').click();
  await expect(page.getByTestId('change-card')).toHaveCount(0);
  await expect(chat.userMessages(page)).toHaveCount(0);
  await expect(chat.composer(page)).toHaveValue('please edit two files');
  expect(await readFile(path.join(workDir, 'src', 'main.ts'), 'utf8')).toBe(ORIGINAL_MAIN);
  expect(await exists(path.join(workDir, 'notes.txt'))).toBe(false);
  await expect(page.getByTestId('rewind-outcome')).toHaveCount(0);
});

test('undo keeps a file the user changed after the turn untouched and says so', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);

  await runEditingTurn(page);
  const mine = 'export const mine = true;\n';
  await writeFile(path.join(workDir, 'src', 'main.ts'), mine);

  await page.getByTestId('change-undo').click();
  await page.getByTestId('rewind-confirm-button').click();
  const outcome = page.getByTestId('rewind-outcome');
  await expect(outcome).toContainText('Kept untouched because they changed after the agent (1)');
  await expect(outcome.getByTestId('rewind-kept-files')).toHaveText('src/main.ts');
  expect(await readFile(path.join(workDir, 'src', 'main.ts'), 'utf8')).toBe(mine);
  // The file the user left alone was still rewound.
  expect(await exists(path.join(workDir, 'notes.txt'))).toBe(false);
  await outcome.getByRole('button', { name: 'Dismiss' }).click();
  await expect(outcome).toHaveCount(0);
});

test('a fork from a finished reply opens a new conversation with the history up to there', async ({ page, sidecar }) => {
  const sessionId = await openNewConversation(page, sidecar, workDir);

  await sendText(page, 'first question');
  await expect(chat.replies(page).last()).toContainText('You said: first question');
  await sendText(page, 'second question');
  await expect(chat.replies(page).last()).toContainText('You said: second question');

  // Fork buttons follow the messages in order: first question, its reply, second question, its reply.
  const forks = page.getByTestId('fork-button');
  await expect(forks).toHaveCount(4);
  await forks.nth(1).click();
  await expect(page.getByText(/Created forked conversation/)).toBeVisible();
  const view = chat.view(page);
  await expect(view).not.toHaveAttribute('data-session-id', sessionId);
  await expect(chat.userMessages(page)).toHaveText(['first question']);
  await expect(chat.replies(page)).toHaveCount(1);
  await expect(chat.replies(page)).toContainText('You said: first question');
  // The fork carries on by itself.
  await sendText(page, 'third question');
  await expect(chat.replies(page).last()).toContainText('You said: third question');
  await expect(chat.userMessages(page)).toHaveText(['first question', 'third question']);
});

test('the inspector shows the cost of a turn with cache reads and writes at their own prices', async ({
  page,
  sidecar,
}) => {
  // A known price for the offline model, in dollars per million tokens.
  await mkdir(path.join(sidecar.configDir, 'tavlo'), { recursive: true });
  await writeFile(
    path.join(sidecar.configDir, 'tavlo', 'settings.json'),
    JSON.stringify({
      modelPrices: { 'vesper-offline-scripted': { input: 3, output: 15, cacheWrite: 3.75, cacheRead: 0.3 } },
    }),
  );
  await openNewConversation(page, sidecar, workDir);

  await sendText(page, 'a costly turn');
  await expect(chat.replies(page).last()).toContainText('Counted.');
  await sendText(page, '/cost');
  await chat.composer(page).press('Enter');
  const usage = page.getByTestId('inspector-usage');
  // 0.1M input × $3 + 0.02M output × $15 + 1M cache reads × $0.30 + 0.2M cache writes × $3.75
  await expect(usage.getByTestId('inspector-cost')).toHaveText('$1.65');
  await expect(usage.getByTestId('inspector-cache')).toHaveText('1,000,000 / 200,000');
  await expect(usage).toContainText('100,000');
  await expect(usage).toContainText('20,000');
  await expect(page.getByTestId('session-inspector')).toContainText('Showing usage reconstructed from the session transcript.');
});
