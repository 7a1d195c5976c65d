// The quick theme and language switches in the sidebar: the page re-renders at
// once, and the choice survives a reload.
import { expect, localStorageValue, openMainShell, test } from '../helpers/browser';
import type { Sidecar } from '../helpers/sidecar';

async function serverTheme(sidecar: Sidecar): Promise<unknown> {
  const response = await fetch(`${sidecar.url}/api/settings/user`);
  return ((await response.json()) as { theme?: unknown }).theme;
}

test('the theme switch cycles through the four themes and repaints the page', async ({ page, sidecar }) => {
  // With a dark system preference "system" resolves to the dark palette.
  await page.emulateMedia({ colorScheme: 'dark' });
  await openMainShell(page, sidecar.url);
  const toggle = page.getByTestId('theme-toggle');
  const html = page.locator('html');
  const surface = () => page.evaluate(() => getComputedStyle(document.querySelector('.sidebar') ?? document.body).backgroundColor);
  await expect(toggle).toHaveAttribute('data-theme-choice', 'system');
  await expect(html).toHaveAttribute('data-theme', 'dark');

  const steps = [
    { choice: 'white', resolved: 'white', scheme: 'light' },
    { choice: 'light', resolved: 'light', scheme: 'light' },
    { choice: 'dark', resolved: 'dark', scheme: 'dark' },
    { choice: 'system', resolved: 'dark', scheme: 'dark' },
  ];
  const surfaces = new Map<string, string>();
  for (const { choice, resolved, scheme } of steps) {
    await toggle.click();
    await expect(toggle).toHaveAttribute('data-theme-choice', choice);
    await expect(html).toHaveAttribute('data-theme', resolved);
    expect(await html.evaluate((element) => (element as HTMLElement).style.colorScheme)).toBe(scheme);
    expect(await localStorageValue(page, 'tavlo-theme')).toBe(choice);
    await expect.poll(() => serverTheme(sidecar)).toBe(choice);
    surfaces.set(choice, await surface());
  }
  // Each palette paints differently; "system" under a dark preference paints like "dark".
  expect(new Set([surfaces.get('white'), surfaces.get('light'), surfaces.get('dark')]).size).toBe(3);
  expect(surfaces.get('system')).toBe(surfaces.get('dark'));
});

test('a chosen theme is what the next visit starts with', async ({ page, sidecar }) => {
  await openMainShell(page, sidecar.url);
  const toggle = page.getByTestId('theme-toggle');
  for (const choice of ['white', 'light', 'dark']) {
    await toggle.click();
    await expect(toggle).toHaveAttribute('data-theme-choice', choice);
  }
  await expect.poll(() => serverTheme(sidecar)).toBe('dark');

  await openMainShell(page, sidecar.url);

  await expect(page.getByTestId('theme-toggle')).toHaveAttribute('data-theme-choice', 'dark');
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
});

test('the language switch re-renders every text and is kept for the next visit', async ({ page, sidecar }) => {
  await openMainShell(page, sidecar.url);
  const sidebar = page.getByTestId('sidebar');
  const language = page.getByTestId('language-select');
  // Chinese is the default.
  await expect(sidebar).toContainText('会话');
  await expect(page.getByTestId('open-settings')).toHaveAccessibleName('设置');
  await expect(page.locator('html')).toHaveAttribute('lang', 'zh-CN');

  await language.selectOption('en');

  await expect(sidebar).toContainText('Sessions');
  await expect(sidebar).not.toContainText('会话');
  await expect(page.getByTestId('open-settings')).toHaveAccessibleName('Settings');
  await expect(page.getByTestId('theme-toggle')).toHaveAccessibleName(/^Theme: /);
  await expect(page.locator('html')).toHaveAttribute('lang', 'en');
  expect(await localStorageValue(page, 'tavlo-locale')).toBe('en');

  await openMainShell(page, sidecar.url);
  await expect(page.getByTestId('sidebar')).toContainText('Sessions');
  await expect(page.getByTestId('language-select')).toHaveValue('en');
  await expect(page.locator('html')).toHaveAttribute('lang', 'en');

  await page.getByTestId('language-select').selectOption('zh');
  await expect(page.getByTestId('sidebar')).toContainText('会话');
  await expect(page.getByTestId('open-settings')).toHaveAccessibleName('设置');
});
