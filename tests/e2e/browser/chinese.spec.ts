// A first run in the default language: the main screens, a reply from the
// built-in offline model, every settings tab and the inspector show no English
// words apart from names, code and paths.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { createSession } from '../helpers/chat';
import { describeLeaks, englishLeaks } from '../helpers/englishLeaks';
import { expect, openMainShell, test } from '../helpers/browser';

let workDir = '';
test.beforeEach(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'zelvo-zh-work-'));
});
test.afterEach(async () => {
  await rm(workDir, { recursive: true, force: true });
});

test('a first run in Chinese shows no English words on the main screens', async ({ page, sidecar }, testInfo) => {
  // Known leftovers remain (tool names and results, folder names without a
  // "names" mark): the test runs and attaches what it finds; remove this line
  // once the list is empty, and the test guards it from then on.
  test.fail();
  const seen = new Set<string>();
  const leaks: string[] = [];
  const check = async (screen: string) => {
    for (const line of describeLeaks(screen, await englishLeaks(page))) {
      const what = line.slice(line.indexOf(':') + 1);
      if (seen.has(what)) continue;
      seen.add(what);
      leaks.push(line);
    }
  };

  // No stored language: Chinese is the default.
  await openMainShell(page, sidecar.url);
  await expect(page.locator('html')).toHaveAttribute('lang', 'zh-CN');
  await check('start page');

  const sessionId = await createSession(sidecar, workDir);
  await page.evaluate(
    (id) =>
      localStorage.setItem(
        'tavlo-open-tabs',
        JSON.stringify({ openTabs: [{ sessionId: id, title: '新会话', type: 'session' }], activeTabId: id }),
      ),
    sessionId,
  );
  await openMainShell(page, sidecar.url);
  const composer = page.getByRole('textbox', { name: '消息' });
  await composer.fill('你好');
  await composer.press('Enter');
  await expect(page.getByTestId('assistant-message').last()).toBeVisible();
  await expect(page.getByTestId('chat-view')).toHaveAttribute('data-chat-state', 'idle', { timeout: 30_000 });
  await check('chat after a reply');

  await composer.fill('/');
  await expect(page.getByRole('listbox')).toBeVisible();
  await check('slash menu');
  await composer.press('Escape');
  await composer.fill('');

  await composer.fill('/status');
  await composer.press('Enter');
  await composer.press('Enter');
  const inspector = page.getByTestId('session-inspector');
  for (const tab of await inspectorTabs(page)) {
    await inspector.getByRole('tab', { name: tab }).click();
    await expect(inspector.getByRole('tabpanel')).not.toContainText('加载中');
    await check(`inspector, ${tab}`);
  }
  await inspector.getByRole('button', { name: '关闭' }).click();

  await page.getByRole('button', { name: '设置' }).click();
  const dialog = page.getByRole('dialog', { name: '设置' });
  for (const entry of await dialog.getByRole('tab').all()) {
    const name = (await entry.innerText()).trim();
    await entry.click();
    await expect(entry).toHaveAttribute('aria-selected', 'true');
    await page.waitForLoadState('networkidle');
    await check(`settings, ${name}`);
  }

  await testInfo.attach('english words left', { body: `${leaks.length}\n${leaks.join('\n')}`, contentType: 'text/plain' });
  expect(leaks).toEqual([]);
});

async function inspectorTabs(page: Page): Promise<string[]> {
  const tabs = page.getByTestId('session-inspector').getByRole('tab');
  await expect(tabs.first()).toBeVisible();
  return (await tabs.allInnerTexts()).map((text) => text.trim());
}
