// The terminal in the real window: a terminal tab runs the machine's shell,
// follows its view's size, and ends its shell when closed; Ctrl-C stops a
// flood of output; a flood leaves exactly its last lines within reach; and the General
// tab's language switch re-renders the whole window.
import { expect, test } from '@playwright/test';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desktop, skipSignInOffer, waitFor, waitForSelector } from '../helpers/desktop';

let desktop: Desktop;

const exists = (selector: string) =>
  desktop.session.execute<boolean>('return document.querySelector(arguments[0]) !== null;', [selector]);
const click = (selector: string) =>
  desktop.session.execute('document.querySelector(arguments[0]).click();', [selector]);
const terminalText = () =>
  desktop.session.execute<string>(
    `const rows = document.querySelector('[data-testid="terminal-tab"] .xterm-rows');
     return rows ? [...rows.children].map((row) => row.textContent).join('\\n') : '';`,
  );

/** Types into the widget as a keyboard's text input does. */
const type = (text: string) =>
  desktop.session.execute(
    `const box = document.querySelector('[data-testid="terminal-tab"] .xterm-helper-textarea');
     box.focus();
     box.dispatchEvent(new InputEvent('input', { data: arguments[0], inputType: 'insertText', bubbles: true }));`,
    [text],
  );

async function openMainWindow(): Promise<void> {
  await desktop.session.execute(`localStorage.setItem('tavlo-locale', 'en'); location.reload();`);
  expect(await waitForSelector(desktop, '[data-testid="main-shell"]')).toBe(true);
  await skipSignInOffer(desktop);
}

test.beforeEach(async () => {
  desktop = await Desktop.launch({ env: { SHELL: '/bin/sh' } });
  await openMainWindow();
});

test.afterEach(async ({}, testInfo) => {
  if (testInfo.status !== testInfo.expectedStatus) {
    await testInfo.attach('webdriver output', { body: desktop.driver.logs(), contentType: 'text/plain' });
  }
  await desktop.close();
});

test('a terminal tab runs a command, follows its size and ends its shell when closed', async () => {
  await click('[data-testid="sidebar-new-terminal"]');
  expect(
    await waitForSelector(desktop, '[data-testid="terminal-tab"] [data-terminal-status="running"]'),
  ).toBe(true);

  const pidFile = join(desktop.root, 'terminal.pid');
  await type(`echo "zelvo-$((6*7))"; echo $$ > '${pidFile}'\r`);
  expect(await waitFor(async () => (await terminalText()).includes('zelvo-42'))).toBe(true);
  const shellPid = Number((await readFile(pidFile, 'utf8')).trim());
  expect(shellPid).toBeGreaterThan(0);

  const sizeReported = async () => {
    const sizes = [...(await terminalText()).matchAll(/size=(\d+)x(\d+)/g)];
    return sizes.map(([, rows, cols]) => ({ rows: Number(rows), cols: Number(cols) }));
  };
  await type('echo "size=$(stty size | tr " " x)"\r');
  expect(await waitFor(async () => (await sizeReported()).length === 1)).toBe(true);
  const [wide] = await sizeReported();

  // A narrower view: the widget refits and the shell hears the new size.
  await desktop.session.execute(
    `document.querySelector('[data-testid="terminal-host"]').style.maxWidth = '360px';`,
  );
  await waitFor(async () => false, 500);
  await type('clear; echo "size=$(stty size | tr " " x)"\r');
  // One read per poll: the screen may change between two reads.
  const narrower = async () => {
    const sizes = await sizeReported();
    return sizes.length === 1 && sizes[0].cols < wide.cols;
  };
  expect(await waitFor(narrower)).toBe(true);
  expect((await sizeReported())[0].cols).toBeGreaterThanOrEqual(20);

  await click('[data-testid="terminal-tab"] button[aria-label="Close terminal"]');
  expect(await waitFor(async () => !(await exists('[data-testid="terminal-tab"]')))).toBe(true);
  const alive = async () =>
    readFile(`/proc/${shellPid}/stat`, 'utf8').then(
      (stat) => !/\) Z /.test(stat),
      () => false,
    );
  expect(await waitFor(async () => !(await alive()))).toBe(true);
});

test('Ctrl-C during a flood of output stops it, leaves a working prompt and what was shown intact', async () => {
  await click('[data-testid="sidebar-new-terminal"]');
  expect(
    await waitForSelector(desktop, '[data-testid="terminal-tab"] [data-terminal-status="running"]'),
  ).toBe(true);

  // Far more than a terminal shows in the test's time: only the interrupt ends it.
  await type('seq 1 1000000000\r');
  expect(await waitFor(async () => /^\d{5,}$/m.test(await terminalText()))).toBe(true);
  await type('\x03');
  await type('echo "after-$((40+2))"\r');
  expect(await waitFor(async () => /^after-42$/m.test(await terminalText()), 20_000)).toBe(true);

  const rows = (await terminalText()).split('\n').map((row) => row.trim());
  expect(rows).not.toContain('1000000000');
  // The numbers on screen run on one by one: the interrupt may cut the stream
  // once (what the terminal flushed), but nothing is lost, repeated or
  // reordered around it, and no line is broken.
  const numbers = rows.filter((row) => /^\d+$/.test(row)).map(Number);
  expect(numbers.length).toBeGreaterThan(3);
  const breaks = numbers.slice(1).filter((n, i) => n !== numbers[i] + 1);
  expect(breaks.length, `numbers on screen: ${numbers.join(' ')}`).toBeLessThanOrEqual(1);
  expect(numbers.slice(1).every((n, i) => n > numbers[i])).toBe(true);
  expect(rows.indexOf('after-42')).toBeGreaterThan(rows.lastIndexOf(String(numbers[numbers.length - 1])));
});

test('after a flood the scrollback and the screen hold exactly its last lines, in order', async () => {
  await click('[data-testid="sidebar-new-terminal"]');
  expect(
    await waitForSelector(desktop, '[data-testid="terminal-tab"] [data-terminal-status="running"]'),
  ).toBe(true);
  const bufferText = () =>
    desktop.session.execute<string>(
      `const id = document.querySelector('[data-testid="terminal-tab"] [data-testid="terminal-host"]').dataset.runtimeId;
       return window.__ZELVO_TERMINALS__.bufferText(id) ?? '';`,
    );

  const count = 300_000;
  await type(`seq 1 ${count}; echo "flood-$((40+2))"\r`);
  // The prompt after the marker: while a flood is cut, a copy of its last screen may show the marker first.
  expect(await waitFor(async () => /^flood-42\n[$#]/m.test(await bufferText()), 60_000)).toBe(true);

  // Floods are cut before they are drawn; what remains within reach must be what a
  // terminal drawing every line would hold: the scrollback's 4000 lines and the screen.
  const lines = (await bufferText()).split('\n');
  const marker = lines.lastIndexOf('flood-42');
  const numbers = lines.slice(0, marker);
  expect(numbers.length).toBeGreaterThanOrEqual(4000);
  const expected = Array.from({ length: numbers.length }, (_, i) => String(count - numbers.length + 1 + i));
  expect(numbers).toEqual(expected);
});

test('the language switch of the General tab re-renders the window', async () => {
  await click('[data-testid="open-settings"]');
  expect(await waitForSelector(desktop, '[data-testid="settings-dialog"]')).toBe(true);
  await click('[data-testid="settings-dialog"] [data-tab="general"]');
  expect(await waitForSelector(desktop, '[data-testid="general-tab"]')).toBe(true);

  const chinese = `[...document.querySelectorAll('[data-testid="general-tab"] button')].find((b) => b.textContent === arguments[0]).click();`;
  await desktop.session.execute(chinese, ['中文']);
  const texts = () =>
    desktop.session.execute<{ lang: string; tab: string; opener: string }>(
      `return {
         lang: document.documentElement.lang,
         tab: document.querySelector('[data-testid="settings-dialog"] [data-tab="general"]').textContent,
         opener: document.querySelector('[data-testid="open-settings"]').getAttribute('aria-label'),
       };`,
    );
  expect(await waitFor(async () => (await texts()).lang === 'zh-CN')).toBe(true);
  expect(await texts()).toMatchObject({ lang: 'zh-CN', opener: '设置' });
  expect((await texts()).tab).toContain('通用');

  await desktop.session.execute(chinese, ['English']);
  expect(await waitFor(async () => (await texts()).lang === 'en')).toBe(true);
  expect((await texts()).tab).toContain('General');
  expect(await desktop.session.execute<string>(`return localStorage.getItem('tavlo-locale');`)).toBe('en');
});
