// The composer against the real server: drafts, the slash menu and its panels, "@" mentions,
// attachments, and the permission and question prompts a turn raises.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chat, createSession, openAsTab, openNewConversation, sendText } from '../helpers/chat';
import { expect, localStorageValue, openMainShell, test } from '../helpers/browser';
import { repoRoot } from '../helpers/sidecar';

test.use({
  sidecarOptions: {
    env: { VESPER_SCRIPTED_MODEL: path.join(repoRoot, 'tests/e2e/fixtures/conversation-prompts.json') },
  },
});

let workDir = '';
test.beforeEach(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-composer-'));
  await mkdir(path.join(workDir, 'src'));
  await writeFile(path.join(workDir, 'src', 'main.ts'), 'export {};\n');
});
test.afterEach(async () => {
  await rm(workDir, { recursive: true, force: true });
});

test('a draft survives a reload, and the slash menu ranks, completes and opens panels', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);

  await chat.composer(page).fill('half a thought');
  // Drafts are stored a moment after typing stops.
  await expect.poll(() => localStorageValue(page, 'tavlo-composer-drafts')).toContain('half a thought');
  await openMainShell(page, sidecar.url); // a fresh load of the page
  await expect(chat.composer(page)).toHaveValue('half a thought');

  await chat.composer(page).fill('');
  await chat.composer(page).click();
  await chat.composer(page).pressSequentially('/comp');
  const options = page.getByTestId('slash-option');
  await expect(options.first()).toContainText('/compact');
  await chat.composer(page).press('Escape');
  await expect(page.getByTestId('slash-menu')).toHaveCount(0);

  await chat.composer(page).fill('');
  await chat.composer(page).pressSequentially('/cos');
  await chat.composer(page).press('Tab');
  await expect(chat.composer(page)).toHaveValue('/cost ');
  await chat.composer(page).press('Enter');
  const inspector = page.getByTestId('session-inspector');
  await expect(inspector).toBeVisible();
  await expect(inspector.getByRole('tab', { name: 'Usage' })).toHaveAttribute('aria-selected', 'true');
  await expect(chat.composer(page)).toHaveValue('');
  await inspector.getByRole('button', { name: 'Close session inspector' }).click();
  await expect(inspector).toHaveCount(0);

  await sendText(page, '/help'); // the first Enter completes the command from the menu
  await expect(chat.composer(page)).toHaveValue('/help ');
  await chat.composer(page).press('Enter');
  await expect(page.getByTestId('help-panel')).toContainText('/compact');
  // Nothing went to the agent.
  await expect(chat.userMessages(page)).toHaveCount(0);
});

test('an "@" mention becomes a reference sent with the message', async ({ page, sidecar }) => {
  const sessionId = await openNewConversation(page, sidecar, workDir);

  await chat.composer(page).click();
  await chat.composer(page).pressSequentially('look at @main');
  await expect(page.getByTestId('mention-option').first()).toContainText('main.ts');
  await chat.composer(page).press('Enter');
  await expect(chat.composer(page)).toHaveValue('look at');
  await expect(page.getByTestId('composer-reference')).toContainText('main.ts');
  await chat.composer(page).press('Enter');
  // The model reads the mentioned file's path in front of the text.
  await expect(chat.replies(page).last()).toContainText(`You said: @"${path.join(workDir, 'src', 'main.ts')}" look at`);
  await expect(page.getByTestId('user-message')).toContainText('main.ts');
  // The mention reached the server as a file attachment with its absolute path.
  const stored = await (await fetch(`${sidecar.url}/api/sessions/${sessionId}/messages`)).text();
  expect(stored).toContain(JSON.stringify(path.join(workDir, 'src', 'main.ts')).slice(1, -1));
  await expect(page.getByTestId('composer-reference')).toHaveCount(0);
});

test('the field grows with its text up to its limit, then scrolls, and shrinks when emptied', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);
  const field = chat.composer(page);
  const height = async () => (await field.boundingBox())?.height ?? 0;
  const empty = await height();

  await field.fill(Array.from({ length: 5 }, (_, line) => `line ${line}`).join('\n'));
  await expect.poll(height).toBeGreaterThan(empty);
  await field.fill(Array.from({ length: 40 }, (_, line) => `line ${line}`).join('\n'));
  await expect.poll(height).toBe(200);
  expect(await field.evaluate((element) => element.scrollHeight > element.clientHeight)).toBe(true);
  await field.fill('');
  await expect.poll(height).toBe(empty);
});

test('a picked file is attached and sent', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);

  await page.getByTestId('composer-file-input').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await expect(page.getByTestId('composer-attachment')).toContainText('notes.txt');
  await chat.composer(page).fill('read it');
  await chat.composer(page).press('Enter');
  await expect(chat.userMessages(page)).toHaveText(['read it']);
  await expect(page.getByTestId('composer-attachment')).toHaveCount(0);
});

test('a permission card takes the focus, answers from the keyboard and gives the focus back', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);

  await sendText(page, 'run commands');
  const open = page.locator('[data-testid="permission-card"][data-open="true"]');
  await expect(open).toContainText('Allow Vesper to run this command?');
  await expect(open).toContainText('echo one');
  await expect(open.getByTestId('permission-allow')).toBeFocused();
  await page.keyboard.press('Control+Enter'); // allow for the session
  // The same command ran again without asking; a different one asks, with the focus on its card.
  await expect(open).toContainText('echo two');
  await expect(open.getByTestId('permission-allow')).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(chat.replies(page).last()).toContainText('Commands done.');
  await expect(page.getByTestId('permission-card')).toHaveCount(2);
  await expect(chat.composer(page)).toBeFocused();
});

test('"Allow for session" covers one command, and another command asks again', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);

  await sendText(page, 'run commands');
  const open = page.locator('[data-testid="permission-card"][data-open="true"]');
  await expect(open).toContainText('echo one');
  await open.getByTestId('permission-allow-session').click();
  await expect(open).toContainText('echo two');
  await expect(page.getByTestId('permission-card')).toHaveCount(2);
  await open.getByTestId('permission-allow').click();
  await expect(chat.replies(page).last()).toContainText('Commands done.');
});

test('a question card answered with two choices', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);

  await sendText(page, 'ask twice');
  const card = page.getByTestId('question-card');
  await expect(card).toContainText('Vesper needs your input');
  await card.getByRole('radio', { name: 'TypeScript' }).click();
  await expect(card.getByTestId('question-submit')).toBeDisabled();
  await card.getByRole('tab', { name: 'Checks' }).click();
  await card.getByRole('checkbox', { name: 'lint' }).click();
  await card.getByRole('checkbox', { name: 'bench' }).click();
  await card.getByTestId('question-submit').click();

  await expect(card.getByTestId('question-answers')).toHaveText('Answered: TypeScript, lint, bench');
  await expect(chat.replies(page).last()).toContainText('Thanks, noted.');
  // The stored transcript keeps the answers.
  await openMainShell(page, sidecar.url);
  await expect(page.getByTestId('question-card').getByTestId('question-answers')).toContainText('lint, bench', {
    timeout: 30_000,
  });
});

test('text selected in a reply goes to the composer as a quote and is sent as chat context', async ({ page, sidecar }) => {
  await openNewConversation(page, sidecar, workDir);

  await sendText(page, 'remember the blue door');
  const reply = chat.replies(page).last();
  await expect(reply).toContainText('You said: remember the blue door');
  await reply.locator('[data-quote-source="assistant"]').selectText();
  await page.getByRole('button', { name: 'Add to chat' }).click();
  const chip = page.getByTestId('composer-reference');
  await expect(chip).toContainText('Assistant message');
  await expect(chip).toContainText('You said: remember the blue door');
  await expect(chat.composer(page)).toBeFocused();

  await chat.composer(page).press('Enter');
  // Only the reference was sent: the chat names it, the model reads the quote.
  await expect(chat.userMessages(page).last()).toHaveText('Added 1 references');
  await expect(chat.replies(page).last()).toContainText('You said: Referenced chat context:');
  await expect(chip).toHaveCount(0);
});

test('an empty conversation moves to another folder from its directory bar, leaving one session', async ({ page, sidecar }) => {
  const other = await mkdtemp(path.join(os.tmpdir(), 'zelvo-composer-other-'));
  try {
    await createSession(sidecar, other); // makes the other folder a recent project
    const sessionId = await createSession(sidecar, workDir);
    await openAsTab(page, sessionId);
    await openMainShell(page, sidecar.url);

    const bar = page.getByTestId('directory-bar');
    await expect(bar.getByTestId('workdir-picker')).toContainText(path.basename(workDir));
    await bar.getByTestId('workdir-picker').click();
    await bar.getByTestId('recent-project').filter({ hasText: path.basename(other) }).click();

    await expect(chat.view(page)).not.toHaveAttribute('data-session-id', sessionId);
    await expect(bar.getByTestId('workdir-picker')).toContainText(path.basename(other));
    const movedId = await chat.view(page).getAttribute('data-session-id');
    // The old session is deleted once the view has moved on, so the list is read until it settles.
    const listSessions = async () =>
      ((await (await fetch(`${sidecar.url}/api/sessions`)).json()) as { sessions: { id: string; workDir: string }[] }).sessions;
    await expect.poll(async () => (await listSessions()).map((session) => session.id)).not.toContain(sessionId);
    const listed = await listSessions();
    expect(listed.filter((session) => session.id === movedId).map((session) => session.workDir)).toEqual([other]);

    // The first message goes to the moved conversation, which then shows where it runs.
    await sendText(page, 'hello there');
    await expect(chat.replies(page).last()).toContainText('You said: hello there');
    await expect(page.getByTestId('info-workdir')).toContainText(other);
  } finally {
    await rm(other, { recursive: true, force: true });
  }
});
