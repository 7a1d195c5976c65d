// A server whose health endpoint never gives a good answer: the page polls it
// 30 times, 250 ms apart (about 8 s), then shows the server-failed screen.
import { expect, localStorageValue, preferLocale, screens, test } from '../helpers/browser';
import { startStaticServer, type CannedResponse, type StaticServer } from '../helpers/static-server';

const HEALTH_ATTEMPTS = 30;

const brokenHealth: { name: string; health: CannedResponse; failure: (origin: string) => string }[] = [
  {
    name: 'an HTML page',
    health: { status: 200, contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>proxy</title>' },
    failure: (origin) => `healthcheck returned non-JSON response from ${origin}/health`,
  },
  {
    name: 'a JSON error status',
    health: { status: 503, contentType: 'application/json', body: '{"status":"starting"}' },
    failure: () => 'healthcheck returned 503',
  },
];

let server: StaticServer | undefined;

test.afterEach(async () => {
  await server?.stop();
  server = undefined;
});

for (const { name, health, failure } of brokenHealth) {
  test(`a health endpoint answering ${name} ends on the server-failed screen`, async ({ page, context }) => {
    server = await startStaticServer({ '/health': health });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await preferLocale(page, 'en');

    await page.goto(server.url);

    const failed = screens.serverFailed(page);
    await expect(failed).toBeVisible({ timeout: 20_000 });
    const message = `Server healthcheck failed: ${failure(server.url)}`;
    await expect(failed.getByRole('heading', { name: 'Local server failed to start' })).toBeVisible();
    await expect(failed).toContainText(message);
    // The text carries no log marker, so there is no log box and the diagnostics are the message alone.
    await expect(failed.getByText('Server logs')).toHaveCount(0);
    expect(server.hits('/health')).toBe(HEALTH_ATTEMPTS);
    await expect(screens.loader(page)).toHaveCount(0);

    await failed.getByRole('button', { name: 'Copy diagnostics' }).click();
    await expect(failed.getByRole('button', { name: 'Copied' })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(message);

    // The compact Doctor still clears the page's own keys (the stored language is one) with no server doctor.
    const doctor = failed.getByTestId('doctor-panel');
    await doctor.getByRole('button', { name: 'Run Doctor' }).click();
    await expect(doctor.getByTestId('doctor-result')).toHaveText(
      /^Cleared [1-9]\d* safe UI key\(s\)\. Server Doctor was unavailable, so only local repair ran\.$/,
    );
    expect(await localStorageValue(page, 'tavlo-locale')).toBeNull();
  });
}
