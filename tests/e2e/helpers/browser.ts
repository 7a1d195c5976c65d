// Playwright fixtures and page helpers for the browser suite: a real sidecar per
// test, the screens of the application root, and what the page logged.
import { test as base, expect, type Locator, type Page, type Request } from '@playwright/test';
import { startSidecar, type Sidecar, type SidecarOptions } from './sidecar';

export { expect };

interface Fixtures {
  /** Passed to startSidecar; override with test.use({ sidecarOptions: … }). */
  sidecarOptions: SidecarOptions;
  /** A running sidecar with a fresh configuration directory, killed after the test. */
  sidecar: Sidecar;
  /** Console errors and uncaught exceptions of the page, in order. */
  pageErrors: string[];
  /** Resolves once the page has had no request in flight for a moment; fails naming any that never finish. */
  networkSettled: () => Promise<void>;
}

const QUIET_MS = 500;
const SETTLE_TIMEOUT_MS = 15_000;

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
  networkSettled: async ({ page }, use) => {
    const inFlight = new Set<Request>();
    page.on('request', (request) => inFlight.add(request));
    page.on('requestfinished', (request) => inFlight.delete(request));
    page.on('requestfailed', (request) => inFlight.delete(request));
    await use(async () => {
      const deadline = Date.now() + SETTLE_TIMEOUT_MS;
      let quietSince: number | null = null;
      for (;;) {
        quietSince = inFlight.size > 0 ? null : (quietSince ?? Date.now());
        if (quietSince !== null && Date.now() - quietSince >= QUIET_MS) return;
        if (Date.now() > deadline) {
          const pending = [...inFlight].map((request) => `${request.method()} ${request.url()}`);
          throw new Error(`requests still unanswered after ${SETTLE_TIMEOUT_MS} ms: ${pending.join(', ')}`);
        }
        await page.waitForTimeout(50);
      }
    });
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

/** Generous: the shared test machine may be busy compiling while the suite runs. */
export const BOOT_TIMEOUT_MS = 30_000;

/**
 * Opens the page and waits until the main shell is up and the loader has gone. The cloud sign-in
 * prompt that a signed-out start shows is skipped unless the test is about it.
 */
export async function openMainShell(
  page: Page,
  url: string,
  options: { keepSignInPrompt?: boolean } = {},
): Promise<void> {
  const statusRead = page
    .waitForResponse((response) => response.url().endsWith('/api/zelvo/status'), { timeout: BOOT_TIMEOUT_MS })
    .catch(() => null);
  await page.goto(url);
  await expect(screens.mainShell(page)).toBeVisible({ timeout: BOOT_TIMEOUT_MS });
  await expect(screens.loader(page)).toHaveCount(0);
  if (options.keepSignInPrompt) return;
  const status = await statusRead;
  if (!status?.ok()) return;
  const body = (await status.json().catch(() => null)) as { loginKeyPresent?: unknown } | null;
  if (body?.loginKeyPresent === true) return;
  const skip = page.getByTestId('zelvo-login-dialog').getByRole('button', { name: /Skip for now|暂时跳过/ });
  await skip.click();
  await expect(page.getByTestId('zelvo-login-dialog')).toHaveCount(0);
}

/** Opens the settings dialog the way a keyboard user does: focus its button, press Enter. */
export async function openSettingsWithKeyboard(page: Page): Promise<{ opener: Locator; dialog: Locator }> {
  const opener = page.getByRole('button', { name: 'Settings' });
  await opener.focus();
  await page.keyboard.press('Enter');
  return { opener, dialog: page.getByRole('dialog', { name: 'Settings' }) };
}
