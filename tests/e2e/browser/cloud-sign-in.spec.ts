// The cloud sign-in dialog against the real server talking to the fake cloud on loopback.
import { expect, openMainShell, preferLocale, test as base } from '../helpers/browser';
import { startFakeCloud, type FakeCloud } from '../helpers/fakeCloud';

const PASSWORD = 'fake-cloud-password-7Qx';

const test = base.extend<{ cloud: FakeCloud }>({
  cloud: async ({}, use) => {
    const cloud = await startFakeCloud();
    try {
      await use(cloud);
    } finally {
      await cloud.stop();
    }
  },
  sidecarOptions: async ({ cloud }, use) => {
    await use({ env: { VESPER_CLOUD_BASE: cloud.url, VESPER_CLOUD_TIMEOUT_MS: '1500' } });
  },
});

test.beforeEach(async ({ page }) => {
  await preferLocale(page, 'en');
});

test('the automatic prompt signs in against the cloud, explains failures, and then lists the cloud projects', async ({ page, sidecar, cloud, pageErrors }) => {
  await openMainShell(page, sidecar.url, { keepSignInPrompt: true });
  const dialog = page.getByTestId('zelvo-login-dialog');
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('heading', { name: 'Sign in to Quarn Cloud' })).toBeVisible();
  const submit = dialog.getByTestId('zelvo-submit');
  await expect(submit).toBeDisabled();

  const attempt = async (account: string, password: string) => {
    await dialog.getByTestId('zelvo-account').fill(account);
    await dialog.getByTestId('zelvo-password').fill(password);
    await submit.click();
  };
  const failures: [string, string, string][] = [
    ['dev@example.com', 'wrong-password', 'Invalid account or password.'],
    ['sms@example.com', 'whatever', 'This account requires SMS verification, which is not supported here.'],
    ['slow@example.com', 'whatever', 'Zelvo cloud request timed out.'],
  ];
  for (const [account, password, message] of failures) {
    await attempt(account, password);
    await expect(dialog.getByTestId('zelvo-login-error')).toHaveText(message);
  }

  await attempt('  dev@example.com ', PASSWORD);
  await expect(page.getByTestId('toast').filter({ hasText: 'Zelvo login successful (dev@example.com)' })).toBeVisible();
  await expect(dialog).toHaveCount(0);

  const robotics = page.locator('[data-testid="session-group"][data-group-key="proj-own-1"]');
  const shared = page.locator('[data-testid="session-group"][data-group-key="proj-shared-2"]');
  await expect(robotics).toContainText('Robotics');
  await expect(robotics).toContainText('Owned');
  await expect(shared).toContainText('Shared Data');
  await expect(shared).toContainText('Shared');
  await expect(shared).toContainText('Acme Labs');

  // The account screen from the sidebar footer names the account; signing out there forgets it.
  await page.getByTestId('open-account').click();
  await expect(page.getByTestId('account-state')).toHaveText('Signed in as dev@example.com');
  await page.getByTestId('account-dialog').getByRole('button', { name: 'Sign out' }).click();
  await expect(page.getByTestId('account-state')).toHaveText('Not signed in');

  // The server reached the fake cloud with the typed account; the password never shows in the page or the logs.
  expect((await cloud.requests()).some((request) => JSON.stringify(request.body).includes('dev@example.com'))).toBe(true);
  expect(sidecar.logs()).not.toContain(PASSWORD);
  expect(pageErrors.join('\n')).not.toContain(PASSWORD);
});

test('"Skip for now" closes the prompt for this run; the sign-in reopened from the account screen offers no skipping', async ({ page, sidecar }) => {
  await openMainShell(page, sidecar.url, { keepSignInPrompt: true });
  const dialog = page.getByTestId('zelvo-login-dialog');
  await dialog.getByRole('button', { name: 'Skip for now' }).click();
  await expect(dialog).toHaveCount(0);

  await page.getByTestId('open-account').click();
  await expect(page.getByTestId('account-state')).toHaveText('Not signed in');
  await page.getByTestId('account-dialog').getByRole('button', { name: 'Sign in' }).click();
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'Skip for now' })).toHaveCount(0);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toHaveCount(0);
});

test('"Don\'t ask again" keeps the prompt away across a server restart; the account screen still signs in', async ({
  page,
  sidecar,
  networkSettled,
}) => {
  await openMainShell(page, sidecar.url, { keepSignInPrompt: true });
  const dialog = page.getByTestId('zelvo-login-dialog');
  const stored = page.waitForResponse(
    (response) => response.url().endsWith('/api/settings/user') && response.request().method() === 'PUT',
  );
  await dialog.getByRole('button', { name: "Don't ask again" }).click();
  expect((await stored).status()).toBe(200);
  await expect(dialog).toHaveCount(0);

  // A new start of everything: the server from its stored settings, the page from scratch.
  await sidecar.kill();
  const restarted = await sidecar.restart();
  try {
    await openMainShell(page, restarted.url, { keepSignInPrompt: true });
    await networkSettled();
    await expect(page.getByTestId('zelvo-login-dialog')).toHaveCount(0);
    await page.getByTestId('open-account').click();
    await page.getByTestId('account-dialog').getByRole('button', { name: 'Sign in' }).click();
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole('button', { name: "Don't ask again" })).toHaveCount(0);
  } finally {
    await restarted.stop();
  }
});
