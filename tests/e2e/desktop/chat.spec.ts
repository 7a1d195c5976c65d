// One conversation in the real window: the scripted model answers, and a link in the reply goes to
// the shell's system opener instead of navigating the window.
import { expect, test } from '@playwright/test';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { scriptPath } from '../helpers/chat';
import { Desktop, openConversation, waitFor, waitForSelector } from '../helpers/desktop';

let desktop: Desktop;
let browserHome: string;
let openedLog: string;

// The system's web browser for this test: a desktop entry registered for web links whose program
// only records the address it was asked to open, so the shell's real opener path is exercised.
async function installRecordingBrowser(): Promise<Record<string, string>> {
  browserHome = await mkdtemp(join(tmpdir(), 'zelvo-browser-'));
  openedLog = join(browserHome, 'opened.txt');
  const applications = join(browserHome, 'applications');
  await mkdir(applications, { recursive: true });
  const recorder = join(browserHome, 'record-open.sh');
  await writeFile(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`);
  await chmod(recorder, 0o755);
  await writeFile(
    join(applications, 'recording-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  await writeFile(
    join(applications, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\nx-scheme-handler/https=recording-browser.desktop\n',
  );
  return { XDG_DATA_HOME: browserHome };
}

async function openedAddresses(): Promise<string[]> {
  const text = await readFile(openedLog, 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean);
}

test.beforeEach(async () => {
  const browserEnv = await installRecordingBrowser();
  desktop = await Desktop.launch({ env: { VESPER_SCRIPTED_MODEL: scriptPath('rich-reply.json'), ...browserEnv } });
});

test.afterEach(async ({}, testInfo) => {
  if (testInfo.status !== testInfo.expectedStatus) {
    await testInfo.attach('webdriver output', { body: desktop.driver.logs(), contentType: 'text/plain' });
  }
  await desktop.close();
  await rm(browserHome, { recursive: true, force: true });
});

test('a conversation runs in the window and its links never navigate the window', async () => {
  await openConversation(desktop, desktop.root);
  const startUrl = await desktop.session.url();

  // Type and send the way a user would: the text box's value, then Enter.
  await desktop.session.execute(
    `const box = document.querySelector('[data-testid="chat-view"] textarea');
     const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
     setValue.call(box, 'a link please');
     box.dispatchEvent(new Event('input', { bubbles: true }));
     box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`,
  );
  expect(await waitForSelector(desktop, '[data-testid="assistant-message"] a[href^="https://example.com"]')).toBe(true);
  const unsafeLinks = await desktop.session.execute<number>(
    `return document.querySelectorAll('[data-testid="assistant-message"] a[href^="javascript"]').length;`,
  );
  expect(unsafeLinks).toBe(0);

  // A click hands the address to the system browser; the window stays on the conversation.
  await desktop.session.execute(
    `document.querySelector('[data-testid="assistant-message"] a[href^="https://example.com"]').click();`,
  );
  expect(await waitFor(async () => (await openedAddresses()).length > 0)).toBe(true);
  expect(await openedAddresses()).toEqual(['https://example.com/docs']);
  expect(await desktop.session.url()).toBe(startUrl);
  expect(await desktop.session.execute<boolean>('return !!document.querySelector(\'[data-testid="chat-view"]\');')).toBe(true);
});
