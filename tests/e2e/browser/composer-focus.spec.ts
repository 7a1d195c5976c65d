// Keys typed the moment a conversation shows go into its composer: when the page opens on a
// conversation (and the start-up sign-in prompt closes over it), and when the sidebar switches to
// another one. Each opening is repeated, since what goes wrong is a race with the view arriving.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { chat, createSession, openAsTab } from '../helpers/chat';
import { expect, openMainShell, test } from '../helpers/browser';

const ROUNDS = 4;

let workDir = '';
test.beforeEach(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-composer-focus-'));
});
test.afterEach(async () => {
  await rm(workDir, { recursive: true, force: true });
});

/** Types where the focus is, as a user does: no click on the field first. */
const typeAtOnce = (page: Page, text: string) => page.keyboard.type(text);

test('keys typed right after a conversation opens land in its composer', async ({ page, sidecar }) => {
  const first = await createSession(sidecar, workDir);
  const second = await createSession(sidecar, workDir);
  await openAsTab(page, first);

  // The page opens on the conversation; what was typed before the reload comes back as its draft,
  // and the new keys go after it instead of being replaced by it.
  let firstDraft = '';
  for (let round = 0; round < ROUNDS; round += 1) {
    await openMainShell(page, sidecar.url);
    await typeAtOnce(page, `r${round} `);
    firstDraft += `r${round} `;
    await expect(chat.composer(page)).toHaveValue(firstDraft);
  }

  // Switching in the sidebar: each conversation keeps its own text, new keys land in the one shown.
  let secondDraft = '';
  const open = (sessionId: string) =>
    page
      .locator(`[data-testid="session-row"][data-session-id="${sessionId}"]`)
      .getByTestId('session-open')
      .click();
  for (let round = 0; round < ROUNDS; round += 1) {
    await open(second);
    await typeAtOnce(page, `s${round} `);
    secondDraft += `s${round} `;
    await expect(chat.view(page)).toHaveAttribute('data-session-id', second);
    await expect(chat.composer(page)).toHaveValue(secondDraft);

    await open(first);
    await typeAtOnce(page, `f${round} `);
    firstDraft += `f${round} `;
    await expect(chat.view(page)).toHaveAttribute('data-session-id', first);
    await expect(chat.composer(page)).toHaveValue(firstDraft);
  }

  // A slash command typed at once opens its menu.
  await openMainShell(page, sidecar.url);
  await chat.composer(page).press('Control+a');
  await typeAtOnce(page, '/doct');
  await expect(page.getByTestId('slash-option').first()).toContainText('/doctor');
});
