// Providers against a real agent server and a fake model service on loopback:
// reached from the start page's notice, added, tested, its key corrected
// through the settings editor (masked on screen, real on the server),
// made the default, and used for a streamed reply.
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chat, createSession, openAsTab, sendText } from '../helpers/chat';
import { expect, openMainShell, preferLocale, test } from '../helpers/browser';
import { fakeModelBinary, startFakeModel, type FakeModel } from '../helpers/fakeModel';

const KEY = 'sk-e2e-fake-4c1d9a';
const WRONG_KEY = 'sk-e2e-wrong-0000';
const MODEL = 'fake-main';
const MASK = '••••••••';

let fake: FakeModel | null = null;
let workDir = '';
test.beforeEach(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-providers-work-'));
});
test.afterEach(async () => {
  await fake?.stop();
  fake = null;
  await rm(workDir, { recursive: true, force: true });
});

test('add a provider, fix its key in the settings editor, make it the default and chat with it', async ({
  page,
  sidecar,
  pageErrors,
}) => {
  // A missing route or test peer is a broken build, never a reason to pass quietly.
  const presets = await fetch(`${sidecar.url}/api/providers/presets`);
  expect(presets.status, 'the server answers the provider presets').toBe(200);
  expect(existsSync(fakeModelBinary), `the fake model service at ${fakeModelBinary} (make test builds it)`).toBe(true);
  const service = await startFakeModel({ key: KEY, models: [MODEL] });
  fake = service;

  await preferLocale(page, 'en');
  await openMainShell(page, sidecar.url);

  // No provider yet: the start page says so and leads to the Providers screen.
  const notice = page.getByTestId('start-offline-notice');
  await notice.getByRole('button', { name: 'Add a model provider' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const tab = dialog.getByTestId('providers-tab');
  await expect(tab).toBeVisible();
  await expect(tab.getByTestId('official-card-vendor')).toHaveAttribute('data-active', 'true');

  // Add it with a wrong key first.
  await tab.getByRole('button', { name: 'Add Provider' }).click();
  const form = page.getByRole('dialog', { name: 'Add Provider' });
  await form.getByRole('button', { name: 'Custom', exact: true }).click();
  await form.getByLabel('Name', { exact: true }).fill('Fake service');
  await form.getByLabel('Base URL', { exact: true }).fill(service.url);
  await form.getByRole('textbox', { name: 'API Key', exact: true }).fill(WRONG_KEY);
  await form.getByLabel('Main Model', { exact: true }).fill(MODEL);
  const json = form.getByTestId('provider-settings-json');
  await expect(json).toHaveValue(new RegExp(`"HOLLIN_AUTH_TOKEN": "${MASK}"`));
  await expect(json).not.toHaveValue(new RegExp(WRONG_KEY));
  await form.getByRole('button', { name: 'Save' }).click();
  await expect(form).toHaveCount(0);

  // Its test from the list fails on the key.
  const row = tab.locator('[data-testid^="provider-row-"]').filter({ hasText: 'Fake service' });
  await row.hover();
  await row.getByRole('button', { name: 'Test' }).click();
  await expect(row.getByText(/^① Connectivity failed: /)).toBeVisible();

  // Edit: the key comes back through the settings editor, typed over the mask.
  await row.getByRole('button', { name: 'Edit' }).click();
  const edit = page.getByRole('dialog', { name: 'Edit Provider' });
  const editJson = edit.getByTestId('provider-settings-json');
  await expect(editJson).toHaveValue(/HOLLIN_BASE_URL/);
  await expect(editJson).not.toHaveValue(new RegExp(WRONG_KEY));
  const settings = JSON.parse(await editJson.inputValue()) as { env: Record<string, string> };
  expect(settings.env.HOLLIN_AUTH_TOKEN).toBe(MASK);
  settings.env.HOLLIN_AUTH_TOKEN = KEY;
  await editJson.fill(JSON.stringify(settings, null, 2));
  await editJson.press('Tab');
  // Leaving the editor masks it again; the key field took the new key.
  await expect(editJson).toHaveValue(new RegExp(`"HOLLIN_AUTH_TOKEN": "${MASK}"`));
  await expect(editJson).not.toHaveValue(new RegExp(KEY));
  await edit.getByRole('button', { name: 'Show API Key' }).click();
  await expect(edit.getByRole('textbox', { name: 'API Key', exact: true })).toHaveValue(KEY);
  await expect(editJson).toHaveValue(new RegExp(`"HOLLIN_AUTH_TOKEN": "${KEY}"`));
  await edit.getByRole('button', { name: 'Hide API Key' }).click();
  await expect(editJson).not.toHaveValue(new RegExp(KEY));
  await edit.getByRole('button', { name: 'Test Connection' }).click();
  await expect(edit.getByTestId('provider-form-test-result')).toContainText(/① Connectivity \(\d+ms\)/);
  await edit.getByRole('button', { name: 'Save' }).click();
  await expect(edit).toHaveCount(0);

  // The row's test now passes with the fixed key.
  await row.hover();
  await row.getByRole('button', { name: 'Test' }).click();
  await expect(row.getByText(/^① Connectivity \(\d+ms\)$/)).toBeVisible();

  // Made the default, with its main model as the current one.
  await row.getByRole('button', { name: 'Set default' }).click();
  await expect(row.getByText('Default', { exact: true })).toBeVisible();
  await expect(tab.getByTestId('official-card-vendor')).toHaveAttribute('data-active', 'false');
  // The agent settings file follows the default provider, so it now holds the real key.
  const written = await readFile(path.join(sidecar.configDir, 'tavlo', 'settings.json'), 'utf8').catch(() => '');
  expect(written).toContain(KEY);
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId('start-offline-notice')).toHaveCount(0);

  // A conversation now talks to the fake service and streams its answer.
  const sessionId = await createSession(sidecar, workDir);
  await openAsTab(page, sessionId);
  await openMainShell(page, sidecar.url);
  await sendText(page, 'hello fake service');
  await expect(chat.replies(page).last()).toContainText('You said: hello fake service');
  await expect(page.getByTestId('offline-model-notice')).toHaveCount(0);

  const turns = (await service.requests()).filter((request) => request.path.endsWith('/v1/messages'));
  const last = turns.at(-1)!;
  expect(last.headers.authorization).toBe('[present]');
  expect(last.body).toMatchObject({ model: MODEL, stream: true });
  // The key never reached the page's console.
  expect(pageErrors.join('\n')).not.toContain(KEY);
});
