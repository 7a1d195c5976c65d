// H5 access from another device: the sidecar listens on all interfaces and the
// page is opened through this machine's LAN address, so every request comes
// from a non-loopback peer and needs the bearer token.
import { expect, localStorageValue, openMainShell, preferLocale, screens, test } from '../helpers/browser';
import { enableH5Access, lanAddress, type Sidecar } from '../helpers/sidecar';

test.use({ sidecarOptions: { host: '0.0.0.0' } });

const TOKEN_KEY = 'tavlo-h5-token';
const SERVER_URL_KEY = 'tavlo-h5-server-url';

function lanUrl(sidecar: Sidecar): string {
  return `http://${lanAddress()}:${sidecar.port}`;
}

function linkWith(base: string, params: Record<string, string>): string {
  return `${base}/?${new URLSearchParams(params).toString()}`;
}

/** Guards every test here: without this the page would connect whatever it sent. */
async function expectTokenRequired(base: string): Promise<void> {
  const response = await fetch(`${base}/api/status`);
  expect(response.status, 'a LAN request without a token must be refused').toBe(401);
}

test.beforeEach(async ({ page }) => {
  await preferLocale(page, 'en');
});

test('a link carrying serverUrl and h5Token connects and keeps the token for the next visit', async ({ page, sidecar }) => {
  const token = await enableH5Access(sidecar);
  const base = lanUrl(sidecar);
  await expectTokenRequired(base);

  await openMainShell(page, linkWith(base, { serverUrl: base, h5Token: token }));

  expect(await localStorageValue(page, TOKEN_KEY)).toBe(token);
  expect(await localStorageValue(page, SERVER_URL_KEY)).toBe(base);

  // A plain visit later connects with what was saved.
  await openMainShell(page, `${base}/`);
});

test('a token replaced on the desktop asks for the new one and forgets the old one', async ({ page, sidecar }) => {
  const token = await enableH5Access(sidecar);
  const base = lanUrl(sidecar);
  await openMainShell(page, linkWith(base, { serverUrl: base, h5Token: token }));

  const regenerated = await fetch(`${sidecar.url}/api/h5-access/regenerate`, { method: 'POST' });
  expect(regenerated.ok).toBe(true);
  await page.goto(`${base}/`);

  const connect = screens.h5Connect(page);
  await expect(connect).toBeVisible();
  await expect(connect).toContainText('The saved H5 token is no longer valid.');
  await expect(connect.getByLabel('Server URL')).toHaveValue(base);
  expect(await localStorageValue(page, TOKEN_KEY)).toBeNull();
});

const refusedLinks: { name: string; params: (base: string) => Record<string, string>; message: string }[] = [
  {
    name: 'a wrong token',
    params: (base) => ({ serverUrl: base, h5Token: 'not-the-token' }),
    message: 'The saved H5 token is no longer valid.',
  },
  { name: 'no token', params: () => ({}), message: 'Enter your H5 token to continue.' },
];

for (const { name, params, message } of refusedLinks) {
  test(`a link with ${name} shows the connect screen, which then accepts the right token`, async ({ page, sidecar }) => {
    const token = await enableH5Access(sidecar);
    const base = lanUrl(sidecar);
    await expectTokenRequired(base);

    await page.goto(linkWith(base, params(base)));

    const connect = screens.h5Connect(page);
    await expect(connect).toBeVisible();
    await expect(connect.getByRole('heading', { name: 'Connect to H5 Access' })).toBeVisible();
    await expect(connect).toContainText(message);
    await expect(connect.getByLabel('Server URL')).toHaveValue(base);
    expect(await localStorageValue(page, TOKEN_KEY)).toBeNull();

    await connect.getByLabel('H5 Token').fill(token);
    await connect.getByRole('button', { name: 'Connect' }).click();

    await expect(screens.mainShell(page)).toBeVisible();
    expect(await localStorageValue(page, TOKEN_KEY)).toBe(token);
  });
}

test('the connect form keeps asking while the typed token is wrong', async ({ page, sidecar }) => {
  await enableH5Access(sidecar);
  const base = lanUrl(sidecar);
  await page.goto(`${base}/`);

  const connect = screens.h5Connect(page);
  await connect.getByLabel('H5 Token').fill('still-wrong');
  await connect.getByRole('button', { name: 'Connect' }).click();

  await expect(connect).toContainText('The saved H5 token is no longer valid.');
  await expect(connect.getByRole('button', { name: 'Connect' })).toBeEnabled();
  await expect(screens.mainShell(page)).toHaveCount(0);
  expect(await localStorageValue(page, TOKEN_KEY)).toBeNull();
});

test('a page opened on loopback connects without sending the token it was given', async ({ page, sidecar, networkSettled }) => {
  const token = await enableH5Access(sidecar);
  const authorised: string[] = [];
  page.on('request', (request) => {
    if (request.headers()['authorization'] !== undefined) authorised.push(request.url());
  });

  await openMainShell(page, linkWith(sidecar.url, { h5Token: token }));
  await networkSettled();

  expect(authorised).toEqual([]);
  expect(await localStorageValue(page, TOKEN_KEY)).toBeNull();
});
