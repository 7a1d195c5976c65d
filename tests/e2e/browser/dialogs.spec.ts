// Modal dialogs in a real browser: Tab stays inside the top-most dialog, one
// Escape closes only that dialog, and the focus goes back to what opened it.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from '@playwright/test';
import { expect, openMainShell, openSettingsWithKeyboard, preferLocale, test } from '../helpers/browser';
import { openComponentFixture } from '../helpers/component-page';

const dialogStack = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/dialog-stack.tsx');

/** The test id of the dialog holding the focus, or null when it is outside every dialog. */
const focusedDialog = (page: Page) =>
  page.evaluate(() => document.activeElement?.closest('dialog')?.getAttribute('data-testid') ?? null);
const focusedName = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    return active?.getAttribute('aria-label') ?? active?.textContent?.trim() ?? null;
  });

/** Presses `key` `times` times and checks after each press that the focus is still in `dialog`. */
async function expectFocusKeptIn(page: Page, dialog: string, key: string, times: number): Promise<void> {
  for (let step = 0; step < times; step += 1) {
    await page.keyboard.press(key);
    expect(await focusedDialog(page)).toBe(dialog);
  }
}

test.describe('stacked dialogs', () => {
  test.beforeEach(async ({ page }) => {
    await openComponentFixture(page, dialogStack);
  });

  test('Tab and Shift+Tab cycle inside the dialog and never reach the page behind', async ({ page }) => {
    await page.getByRole('button', { name: 'Open settings' }).focus();
    await page.keyboard.press('Enter');
    const outer = page.getByRole('dialog', { name: 'Settings' });
    await expect(outer).toBeVisible();
    // It opens on its first control, not on its close button.
    await expect(outer.getByRole('textbox', { name: 'Name' })).toBeFocused();

    const forward: (string | null)[] = [];
    for (let step = 0; step < 6; step += 1) {
      await page.keyboard.press('Tab');
      expect(await focusedDialog(page)).toBe('outer');
      forward.push(await focusedName(page));
    }
    expect(forward).toEqual(['Delete everything', 'Close', '', 'Delete everything', 'Close', '']);

    await expectFocusKeptIn(page, 'outer', 'Shift+Tab', 3);
    // The page behind is covered: a click where its button is lands on the dialog's backdrop.
    const behind = await page.getByRole('button', { name: 'Behind' }).boundingBox();
    const hit = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.getAttribute('data-testid') ?? null,
      { x: behind!.x + behind!.width / 2, y: behind!.y + behind!.height / 2 },
    );
    expect(hit).toBe('outer');
  });

  test('one Escape closes only the top-most dialog and the focus walks back', async ({ page }) => {
    const opener = page.getByRole('button', { name: 'Open settings' });
    await opener.focus();
    await page.keyboard.press('Enter');
    const outer = page.getByTestId('outer');
    await outer.getByRole('button', { name: 'Delete everything' }).focus();
    await page.keyboard.press('Enter');
    const inner = page.getByTestId('inner');
    await expect(inner).toBeVisible();
    await expect(inner.getByRole('button', { name: 'Keep' })).toBeFocused();

    // Tab inside the top dialog stays there too.
    await expectFocusKeptIn(page, 'inner', 'Tab', 4);

    await page.keyboard.press('Escape');
    await expect(inner).toHaveCount(0);
    await expect(outer).toBeVisible();
    await expect(outer.getByRole('button', { name: 'Delete everything' })).toBeFocused();

    await page.keyboard.press('Escape');
    await expect(outer).toHaveCount(0);
    await expect(opener).toBeFocused();
    // Escape inside a dialog belonged to the dialog, never to the page's own shortcuts.
    expect(await page.evaluate(() => (window as unknown as { pageEscapes: number }).pageEscapes)).toBe(0);
  });

  test('a click on the backdrop closes only the top-most dialog', async ({ page }) => {
    await page.getByRole('button', { name: 'Open settings' }).click();
    await page.getByRole('button', { name: 'Delete everything' }).click();
    const inner = page.getByTestId('inner');
    await expect(inner).toBeVisible();

    await page.mouse.click(5, 5);

    await expect(inner).toHaveCount(0);
    await expect(page.getByTestId('outer')).toBeVisible();
  });
});

test('the settings dialog of the app keeps and returns the focus', async ({ page, sidecar }) => {
  await preferLocale(page, 'en');
  await openMainShell(page, sidecar.url);
  const { opener, dialog } = await openSettingsWithKeyboard(page);
  await expect(dialog).toBeVisible();
  await expectFocusKeptIn(page, 'settings-dialog', 'Tab', 3);
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(opener).toBeFocused();
});
