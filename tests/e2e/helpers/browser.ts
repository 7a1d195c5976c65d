// Playwright fixtures and page helpers for the browser suite: a real sidecar per
// test, the screens of the application root, and what the page logged.
import { test as base, expect, type Locator, type Page } from '@playwright/test';
import { startSidecar, type Sidecar, type SidecarOptions } from './sidecar';

export { expect };

interface Fixtures {
  /** Passed to startSidecar; override with test.use({ sidecarOptions: … }). */
  sidecarOptions: SidecarOptions;
  /** A running sidecar with a fresh configuration directory, killed after the test. */
  sidecar: Sidecar;
  /** Console errors and uncaught exceptions of the page, in order. */
  pageErrors: string[];
}

export const test = base.extend<Fixtures>({
  sidecarOptions: [{}, { option: true }],
  sidecar: async ({ sidecarOptions }, use, testInfo) => {
    const sidecar = await startSidecar(sidecarOptions);
    try {
      await use(sidecar);
    } finally {
      if (testInfo.status !== testInfo.expectedStatus) {
        await testInfo.attach('sidecar output', { body: sidecar.logs(), contentType: 'text/plain' });
      }
      await sidecar.stop();
    }
  },
  pageErrors: async ({ page }, use) => {
    const errors: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => errors.push(`uncaught: ${error.message}`));
    await use(errors);
  },
});

/** Stores the interface language before the page's first script runs, unless the page already chose one. */
export async function preferLocale(page: Page, locale: 'en' | 'zh'): Promise<void> {
  await page.addInitScript((value) => {
    if (localStorage.getItem('tavlo-locale') === null) localStorage.setItem('tavlo-locale', value);
  }, locale);
}

export async function localStorageValue(page: Page, key: string): Promise<string | null> {
  return page.evaluate((name) => localStorage.getItem(name), key);
}

// The application root's screens.
export const screens = {
  loader: (page: Page): Locator => page.locator('#loading-screen'),
  mainShell: (page: Page): Locator => page.getByTestId('main-shell'),
  serverFailed: (page: Page): Locator => page.getByTestId('screen-server-failed'),
  h5Connect: (page: Page): Locator => page.getByTestId('screen-h5-connect'),
  startupErrorPanel: (page: Page): Locator => page.getByTestId('startup-error'),
};

/** Opens the page and waits until the main shell is up and the loader has gone. */
export async function openMainShell(page: Page, url: string): Promise<void> {
  await page.goto(url);
  await expect(screens.mainShell(page)).toBeVisible();
  await expect(screens.loader(page)).toHaveCount(0);
}
