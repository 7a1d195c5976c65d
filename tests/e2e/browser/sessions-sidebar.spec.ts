// The session sidebar against the real server: grouping, rename, delete and batch delete.
import type { Page } from '@playwright/test';
import { expect, openMainShell, preferLocale, test } from '../helpers/browser';
import { createServerSession, serverSessions } from '../helpers/sessions';

const row = (page: Page, title: string) => page.getByTestId('session-row').filter({ hasText: title });

test.beforeEach(async ({ page }) => {
  await preferLocale(page, 'en');
});

test('sessions bound to the local project are grouped under "This computer", others under Unclassified', async ({ page, sidecar }) => {
  await createServerSession(sidecar, { zelvoProjectKey: 'local', title: 'Tune the parser' });
  await createServerSession(sidecar, { zelvoProjectKey: 'local', title: 'Write release notes' });
  await createServerSession(sidecar, { title: 'Loose end' });
  await openMainShell(page, sidecar.url);

  const local = page.locator('[data-testid="session-group"][data-group-key="local"]');
  await expect(local.locator('.session-group-title')).toHaveText('This computer');
  await expect(local.getByTestId('session-row')).toHaveText([/Write release notes/, /Tune the parser/]);
  const unclassified = page.locator('[data-testid="session-group"][data-group-key="__unclassified__"]');
  await expect(unclassified.getByTestId('session-row')).toHaveText([/Loose end/]);

  // The local project is named in the interface language.
  await page.getByTestId('language-select').selectOption('zh');
  await expect(local.locator('.session-group-title')).toHaveText('本机');
});

test('a session is renamed inline from its menu, and Escape cancels a rename', async ({ page, sidecar }) => {
  const id = await createServerSession(sidecar, { title: 'Draft title' });
  await openMainShell(page, sidecar.url);

  await row(page, 'Draft title').getByTestId('session-open').click({ button: 'right' });
  await page.getByTestId('session-menu-rename').click();
  const field = page.getByTestId('session-rename-input');
  await field.fill('  Migrate the build  ');
  await field.press('Enter');
  await expect(row(page, 'Migrate the build')).toBeVisible();
  await expect.poll(async () => (await serverSessions(sidecar)).find((s) => s.id === id)?.title).toBe('Migrate the build');

  // Keyboard only: F2 on the focused row opens the editor, Escape leaves the title alone.
  await row(page, 'Migrate the build').getByTestId('session-open').focus();
  await page.keyboard.press('F2');
  await page.getByTestId('session-rename-input').fill('Thrown away');
  await page.keyboard.press('Escape');
  await expect(row(page, 'Migrate the build')).toBeVisible();
  expect((await serverSessions(sidecar)).find((s) => s.id === id)?.title).toBe('Migrate the build');
});

test('deleting a session asks first and removes it from the server', async ({ page, sidecar }) => {
  await createServerSession(sidecar, { title: 'Keep me' });
  await createServerSession(sidecar, { title: 'Remove me' });
  await openMainShell(page, sidecar.url);

  await row(page, 'Remove me').hover();
  await row(page, 'Remove me').getByTestId('session-more').click();
  await page.getByTestId('session-menu-delete').click();
  const dialog = page.getByTestId('delete-session-dialog');
  await expect(dialog).toContainText('Delete this session? This cannot be undone.');
  await dialog.getByTestId('confirm-button').click();

  await expect(row(page, 'Remove me')).toHaveCount(0);
  await expect(row(page, 'Keep me')).toBeVisible();
  await expect.poll(async () => (await serverSessions(sidecar)).map((s) => s.title)).toEqual(['Keep me']);
});

test('batch mode selects a range with Shift-click and deletes the selection', async ({ page, sidecar }) => {
  for (const title of ['One', 'Two', 'Three', 'Four']) {
    const id = await createServerSession(sidecar, { title });
    // Distinct modification times keep the order stable: the next session starts after this one's.
    const modified = Date.parse((await serverSessions(sidecar)).find((session) => session.id === id)?.modifiedAt ?? '');
    expect(modified).not.toBeNaN();
    await expect.poll(() => Date.now()).toBeGreaterThan(modified);
  }
  await openMainShell(page, sidecar.url);
  await expect(page.getByTestId('session-row')).toHaveCount(4);

  await page.getByTestId('batch-toggle').click();
  await row(page, 'Four').click();
  await row(page, 'Two').click({ modifiers: ['Shift'] });
  await expect(page.getByTestId('batch-bar')).toContainText('3 selected');

  await page.getByTestId('batch-delete').click();
  const dialog = page.getByTestId('batch-delete-dialog');
  await expect(dialog).toContainText('Delete 3 sessions? This cannot be undone.');
  await expect(dialog.locator('li')).toHaveText(['Four', 'Three', 'Two']);
  await dialog.getByTestId('confirm-button').click();

  await expect(page.getByTestId('toast')).toContainText('Deleted 3 sessions.');
  await expect(page.getByTestId('batch-bar')).toHaveCount(0);
  await expect(page.getByTestId('session-row')).toHaveText([/One/]);
  expect((await serverSessions(sidecar)).map((s) => s.title)).toEqual(['One']);

  // Ctrl+A selects every shown session, Escape leaves batch mode.
  await page.getByTestId('batch-toggle').click();
  await page.getByRole('heading', { level: 1 }).first().click(); // somewhere that is not a control
  await page.keyboard.press('Control+a');
  await expect(page.getByTestId('batch-bar')).toContainText('1 selected');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('batch-bar')).toHaveCount(0);
});

test('the start page creates a session under the local project, opens it and sends the first message', async ({ page, sidecar }) => {
  await openMainShell(page, sidecar.url);
  const start = page.getByTestId('start-page');
  await expect(start).toBeVisible();
  await expect(start.getByTestId('start-project')).toHaveValue('local');
  await expect(start.getByTestId('start-project').locator('option:checked')).toHaveText('This computer');

  await start.getByRole('textbox', { name: 'Message' }).fill('Hello from the start page');
  await start.getByTestId('composer-send').click();

  await expect(page.getByTestId('content-area')).toHaveAttribute('data-content-view', 'chat');
  await expect(page.getByTestId('content-area')).toContainText('Hello from the start page');
  const local = page.locator('[data-testid="session-group"][data-group-key="local"]');
  await expect(local.getByTestId('session-row')).toHaveCount(1);
  await expect.poll(async () => (await serverSessions(sidecar)).map((s) => s.zelvoProjectKey)).toEqual(['local']);
});
