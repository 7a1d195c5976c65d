// The settings dialog in a real browser against a real agent server: the tab
// column works from the keyboard alone, and a permission mode chosen there is
// stored by the server, so it is still chosen after a reload.
import { expect, openMainShell, openSettingsWithKeyboard, preferLocale, test } from '../helpers/browser';

test('settings: keyboard tab navigation and a permission mode that survives a reload', async ({
  page,
  sidecar,
}) => {
  await preferLocale(page, 'en');
  await openMainShell(page, sidecar.url);

  const { opener, dialog } = await openSettingsWithKeyboard(page);
  const about = dialog.getByRole('tab', { name: 'About' });
  await expect(about).toHaveAttribute('aria-selected', 'true');
  await expect(dialog.getByRole('tabpanel')).toContainText('Zelvo Agent');
  await expect(dialog.getByRole('tabpanel')).toContainText('0.1.0');

  // Into the column, then only arrow keys: Down from About wraps to Account, Down again is Permissions.
  await about.focus();
  await page.keyboard.press('ArrowDown');
  await expect(dialog.getByRole('tab', { name: 'Account' })).toBeFocused();
  await expect(dialog.getByTestId('account-content')).toBeVisible();
  await page.keyboard.press('ArrowDown');
  const permissionsTab = dialog.getByRole('tab', { name: 'Permissions' });
  await expect(permissionsTab).toBeFocused();
  await expect(permissionsTab).toHaveAttribute('aria-selected', 'true');

  // Tab moves to the "More" group (on its first entry), then to the current mode's radio; arrows choose another mode.
  const ask = dialog.getByRole('radio', { name: /Ask permissions/ });
  await expect(ask).toBeChecked();
  await page.keyboard.press('Tab');
  await expect(dialog.getByRole('tablist', { name: 'More' }).getByRole('tab', { name: 'Providers' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(ask).toBeFocused();
  const saved = page.waitForResponse(
    (response) => response.url().endsWith('/api/permissions/mode') && response.request().method() === 'PUT',
  );
  await page.keyboard.press('ArrowDown');
  expect((await saved).ok()).toBe(true);
  await expect(dialog.getByRole('radio', { name: /Accept edits/ })).toBeChecked();

  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(opener).toBeFocused();

  // A new page load is a new run: the signed-out start prompts for sign-in again, which the helper skips.
  await openMainShell(page, sidecar.url);
  await page.getByRole('button', { name: 'Settings' }).click();
  // Reopened after a reload it starts on About again, and the stored mode is the one chosen.
  await expect(dialog.getByRole('tab', { name: 'About' })).toHaveAttribute('aria-selected', 'true');
  await dialog.getByRole('tab', { name: 'Permissions' }).click();
  await expect(dialog.getByRole('radio', { name: /Accept edits/ })).toBeChecked();
});
