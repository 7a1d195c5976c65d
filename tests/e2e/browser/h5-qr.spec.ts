// The H5 Access tab from the desktop's side: enabling shows a QR code whose
// link, read back with a real decoder and opened in another browser, lands
// connected; a regenerated token makes the old link useless.
import type { Browser, Page } from '@playwright/test';
import jsQR from 'jsqr';
import { expect, openMainShell, openSettingsWithKeyboard, preferLocale, screens, test } from '../helpers/browser';

test.use({ sidecarOptions: { host: '0.0.0.0', env: { VESPER_H5_AUTO_PUBLIC_URL: '1' } } });

/** Decodes the QR image the tab shows, from its pixels as the page drew them. */
async function readQrLink(page: Page): Promise<string> {
  const image = page.getByTestId('h5-qr');
  await expect(image).toBeVisible();
  const pixels = await image.evaluate(async (element) => {
    const img = element as HTMLImageElement;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d')!;
    context.drawImage(img, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, rgba: Array.from(data.data) };
  });
  const decoded = jsQR(Uint8ClampedArray.from(pixels.rgba), pixels.width, pixels.height);
  if (!decoded) throw new Error('the QR image could not be decoded');
  return decoded.data;
}

/** Opens a link as a phone would: a fresh browser with nothing saved. */
async function openOnPhone(browser: Browser): Promise<Page> {
  const phone = await browser.newContext();
  const page = await phone.newPage();
  await preferLocale(page, 'en');
  return page;
}

test('a scanned QR link connects a second browser, and a regenerated token refuses the old link', async ({
  page,
  browser,
  sidecar,
}) => {
  await preferLocale(page, 'en');
  await openMainShell(page, `${sidecar.url}/`);
  const { dialog } = await openSettingsWithKeyboard(page);
  await dialog.getByRole('tab', { name: 'H5 Access' }).click();
  const tab = page.getByTestId('h5-tab');

  // The switch stays off until the confirmation is accepted.
  await tab.getByRole('switch', { name: 'Enable H5 access' }).click();
  const confirm = page.getByTestId('h5-confirm');
  await expect(confirm).toContainText('Continue only on a trusted network.');
  await confirm.getByRole('button', { name: 'Enable H5 access' }).click();
  await expect(tab.getByText('Enabled', { exact: true })).toBeVisible();

  // The public address was filled with this machine's LAN address and the server's port,
  // one of the addresses the server reports it is reachable at.
  const publicUrl = new URL(await tab.getByTestId('h5-qr-link').textContent().then((text) => text ?? '')).origin;
  expect(publicUrl).toMatch(/^http:\/\/\d+\.\d+\.\d+\.\d+:\d+$/);
  expect(publicUrl.endsWith(`:${sidecar.port}`)).toBe(true);
  await expect(tab.getByTestId('h5-host')).toHaveValue(new RegExp(new URL(publicUrl).hostname.replace(/\./g, '\\.')));
  await expect(tab.getByTestId('h5-lan-addresses')).toContainText(publicUrl);

  const firstLink = await readQrLink(page);
  const first = new URL(firstLink);
  expect(first.origin).toBe(publicUrl);
  expect(first.searchParams.get('serverUrl')).toBe(publicUrl);
  const firstToken = first.searchParams.get('h5Token') ?? '';
  expect(firstToken).not.toBe('');
  await expect(tab.getByTestId('h5-token-preview')).not.toContainText(firstToken);

  const phone = await openOnPhone(browser);
  await openMainShell(phone, firstLink);
  expect(await phone.evaluate(() => localStorage.getItem('tavlo-h5-token'))).toBe(firstToken);
  await phone.context().close();

  await tab.getByRole('button', { name: 'Regenerate token' }).click();
  await expect.poll(() => readQrLink(page)).not.toBe(firstLink);
  const secondToken = new URL(await readQrLink(page)).searchParams.get('h5Token');
  expect(secondToken).not.toBe(firstToken);

  const stale = await openOnPhone(browser);
  await stale.goto(firstLink);
  await expect(screens.h5Connect(stale)).toContainText('The saved H5 token is no longer valid.');
  await expect(screens.mainShell(stale)).toHaveCount(0);
  await stale.context().close();

  // Leaving the tab forgets the token: back on it, there is no QR code until a new one is generated.
  await dialog.getByRole('tab', { name: 'General' }).click();
  await dialog.getByRole('tab', { name: 'H5 Access' }).click();
  await expect(tab.getByTestId('h5-qr')).toHaveCount(0);
  await expect(tab).toContainText('Generate a token to create the QR code.');
});
