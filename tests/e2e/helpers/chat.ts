// Opening a conversation in the page: a session created through the server's API, restored as the
// open tab, so the chat view is what the main shell shows.
import path from 'node:path';
import type { Page } from '@playwright/test';
import { openMainShell } from './browser';
import { repoRoot, type Sidecar } from './sidecar';

export const scriptPath = (name: string) => path.join(repoRoot, 'sidecar/agent/scripts', name);

export async function createSession(sidecar: Sidecar, workDir: string): Promise<string> {
  const response = await fetch(`${sidecar.url}/api/sessions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ workDir }),
  });
  if (!response.ok) throw new Error(`creating a session failed: ${response.status} ${await response.text()}`);
  const body = (await response.json()) as { sessionId?: string };
  if (!body.sessionId) throw new Error(`no session id in ${JSON.stringify(body)}`);
  return body.sessionId;
}

/** Makes the page open with this session as its only tab (English texts). */
export async function openAsTab(page: Page, sessionId: string): Promise<void> {
  await page.addInitScript((id) => {
    if (sessionStorage.getItem('e2e-tab-seeded')) return;
    sessionStorage.setItem('e2e-tab-seeded', '1');
    localStorage.setItem('tavlo-locale', 'en');
    localStorage.setItem(
      'tavlo-open-tabs',
      JSON.stringify({ openTabs: [{ sessionId: id, title: 'New Session', type: 'session' }], activeTabId: id }),
    );
  }, sessionId);
}

/** A new conversation in `workDir`, open as the page's only tab in the main shell. */
export async function openNewConversation(page: Page, sidecar: Sidecar, workDir: string): Promise<string> {
  const sessionId = await createSession(sidecar, workDir);
  await openAsTab(page, sessionId);
  await openMainShell(page, sidecar.url);
  return sessionId;
}

export const chat = {
  view: (page: Page) => page.getByTestId('chat-view'),
  composer: (page: Page) => page.getByRole('textbox', { name: 'Message' }),
  send: (page: Page) => page.getByTestId('composer-send'),
  stop: (page: Page) => page.getByTestId('composer-stop'),
  userMessages: (page: Page) => page.getByTestId('user-message').locator('.message__bubble'),
  replies: (page: Page) => page.getByTestId('assistant-message'),
};

export async function sendText(page: Page, text: string): Promise<void> {
  await chat.composer(page).fill(text);
  await chat.composer(page).press('Enter');
}
