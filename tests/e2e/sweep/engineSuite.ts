// The user-visible flows and the layout and accessibility sweep, written once and run in both
// engines: the browser project drives Chromium against a real sidecar, the desktop project the
// real window through WebKitWebDriver. One application start serves the whole suite.
import { expect, test } from '@playwright/test';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import {
  axeViolations,
  blocking,
  describeFindings,
  keepScreenshot,
  layoutProblems,
  screensDir,
  type AxeFinding,
} from '../helpers/audit';
import { click, fill, press, until, untilGone, untilShown, type Surface } from '../helpers/surface';

export interface RunningApp {
  surface: Surface;
  /** The server the page talks to (loopback). */
  serverUrl: string;
  /** The home folder of the run, with an empty folder "empty" in it. */
  home: string;
  close(): Promise<void>;
}

/** A home folder for one run, with an empty folder "empty" in it; remove() deletes it. */
export async function makeSweepHome(): Promise<{ home: string; remove: () => Promise<void> }> {
  const home = await mkdtemp(path.join(os.tmpdir(), 'zelvo-sweep-home-'));
  await mkdir(path.join(home, 'empty'));
  return { home, remove: () => rm(home, { recursive: true, force: true }) };
}

const LOGIN = '[data-testid="zelvo-login-dialog"]';
const SETTINGS = '[data-testid="settings-dialog"]';
const closeButtonOf = (dialog: string) => `${dialog} > .dialog-header button`;

/** Waits until the text of what matches `selector` has kept still for a moment (answers arrived). */
async function settle(surface: Surface, selector = 'body'): Promise<void> {
  let last = '';
  let stableSince = Date.now();
  const deadline = Date.now() + 5_000;
  while (Date.now() < deadline) {
    const now = await surface.run<string>(
      `const element = document.querySelector(arguments[0]);
       return element ? element.innerText + '|' + element.querySelectorAll('[aria-busy="true"], .spin').length : '';`,
      [selector],
    );
    if (now !== last) {
      last = now;
      stableSince = Date.now();
    } else if (Date.now() - stableSince >= 400) {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function signInOfferComes(app: RunningApp): Promise<boolean> {
  const status = (await (await fetch(`${app.serverUrl}/api/zelvo/status`)).json()) as { loginKeyPresent?: unknown };
  return status.loginKeyPresent !== true;
}

/**
 * Starts the page again in `locale` with no conversation open (the start page) and waits for the
 * main shell, leaving the sign-in offer open when it comes.
 */
async function openInLocale(app: RunningApp, locale: 'en' | 'zh'): Promise<boolean> {
  await app.surface.run(
    `localStorage.setItem('tavlo-locale', arguments[0]);
     localStorage.removeItem('tavlo-open-tabs');
     setTimeout(() => location.reload(), 0);`,
    [locale],
  );
  await until(app.surface, `the page in ${locale}`, `return document.documentElement.lang.startsWith(arguments[0]) && !!document.querySelector('[data-testid="main-shell"]');`, [locale], 45_000);
  const offer = await signInOfferComes(app);
  if (offer) await untilShown(app.surface, LOGIN);
  return offer;
}

/** "Skip for now", in either language (the offer then comes again at the next start). */
async function skipSignInOffer(app: RunningApp): Promise<void> {
  const skipped = await app.surface.run<boolean>(
    `const skip = [...document.querySelectorAll(arguments[0] + ' button')]
       .find((button) => ['Skip for now', '暂时跳过'].includes(button.textContent.trim()));
     if (skip) skip.click();
     return !!skip;`,
    [LOGIN],
  );
  if (!skipped) throw new Error(`the sign-in offer has no skip button (${app.surface.engine})`);
  await untilGone(app.surface, LOGIN);
}

/** Every finding of one screen, as lines for the test's failure message. */
class Findings {
  readonly faults: string[] = [];
  readonly axeCounts: Record<string, { blocking: number; all: number }> = {};

  constructor(private readonly surface: Surface) {}

  async check(screen: string): Promise<AxeFinding[]> {
    await settle(this.surface);
    const layout = await layoutProblems(this.surface);
    for (const problem of layout.problems) this.faults.push(`${screen}: ${problem}`);
    const violations = await axeViolations(this.surface);
    const serious = blocking(violations);
    this.axeCounts[screen] = { blocking: serious.length, all: violations.length };
    if (serious.length > 0) this.faults.push(`${screen}: axe\n${describeFindings(serious)}`);
    await keepScreenshot(this.surface, screen);
    return violations;
  }
}

async function saveAxeCounts(surface: Surface, name: string, counts: Findings['axeCounts']): Promise<void> {
  const dir = path.join(screensDir, surface.engine);
  await mkdir(dir, { recursive: true });
  await writeFile(path.join(dir, `axe-${name}.json`), `${JSON.stringify(counts, null, 2)}\n`);
}

/** Opens each menu of the page's main column and sidebar in turn. */
async function checkMenus(findings: Findings, surface: Surface, prefix: string): Promise<void> {
  const triggers = await surface.run<string[]>(
    `return [...document.querySelectorAll('main [aria-haspopup="menu"], aside [aria-haspopup="menu"]')]
       .filter((element) => element.getClientRects().length > 0 && !element.disabled)
       .map((element, index) => { element.setAttribute('data-sweep-trigger', String(index)); return String(index); });`,
  );
  for (const index of triggers) {
    const trigger = `[data-sweep-trigger="${index}"]`;
    await click(surface, trigger);
    await untilShown(surface, '[role="menu"]');
    const name = await surface.run<string>(
      `const menu = document.querySelector('[role="menu"]');
       return (menu.getAttribute('data-testid') || menu.getAttribute('aria-label') || 'menu').replace(/[^\\w]+/g, '-');`,
    );
    await findings.check(`${prefix}-menu-${index}-${name}`);
    await press(surface, '[role="menu"] [role^="menuitem"]', 'Escape');
    await untilGone(surface, '[role="menu"]');
  }
}

/**
 * `more` adds tests of one engine that run in the same application start after the shared ones.
 */
export function defineEngineSuite(open: () => Promise<RunningApp>, more?: (app: () => RunningApp) => void): void {
  test.describe.configure({ mode: 'serial' });
  test.setTimeout(900_000);
  let app: RunningApp;

  test.beforeAll(async () => {
    test.setTimeout(120_000);
    app = await open();
  });
  test.afterAll(async () => {
    await app?.close();
  });

  test('the start page sends a first message and the reply streams in', async () => {
    const { surface } = app;
    if (await openInLocale(app, 'en')) await skipSignInOffer(app);
    await untilShown(surface, '[data-testid="start-page"] textarea');
    await until(surface, 'a project to start in', `return !!document.querySelector('[data-testid="start-project"]').value;`);
    await fill(surface, '[data-testid="start-page"] textarea', 'hello from the sweep');
    await press(surface, '[data-testid="start-page"] textarea', 'Enter');
    await untilShown(surface, '[data-testid="chat-view"] [data-testid="user-message"]', 30_000);
    await until(
      surface,
      'the reply',
      `const reply = document.querySelector('[data-testid="assistant-message"]');
       return !!reply && reply.innerText.trim().length > 0 && document.querySelector('[data-testid="composer-stop"]') === null;`,
      [],
      60_000,
    );
    expect(await surface.run<string>(`return document.querySelector('[data-testid="user-message"]').innerText;`)).toContain(
      'hello from the sweep',
    );
    // The new conversation is the one in the sidebar.
    await untilShown(surface, '[data-testid="session-row"]');
  });

  for (const locale of ['en', 'zh'] as const) {
    test(`every screen, dialog and menu lays out and has no serious accessibility fault (${locale})`, async () => {
      const { surface } = app;
      const findings = new Findings(surface);
      const at = (name: string) => `${locale}-${name}`;

      if (await openInLocale(app, locale)) {
        await findings.check(at('sign-in-offer'));
        await skipSignInOffer(app);
      }

      // The start page (no tab open) and its menus.
      await untilShown(surface, '[data-testid="start-page"]');
      await findings.check(at('start-page'));
      await checkMenus(findings, surface, at('start'));

      // A browser has no folder dialog of its own: the server's folders are browsed in a dialog.
      if (surface.engine === 'chromium') {
        await click(surface, '[data-testid="workdir-picker"]');
        await click(surface, '[data-testid="choose-different-folder"]');
        await untilShown(surface, '[data-testid="folder-browser"] .folder-browser-entry');
        await findings.check(at('folder-browser'));
        await click(surface, '[data-testid="folder-browser"] .folder-browser-entry', 'empty');
        await untilShown(surface, '[data-testid="folder-browser-empty"]');
        await findings.check(at('folder-browser-empty'));
        await click(surface, '[data-testid="folder-browser"] .button-row .button-secondary');
        await untilGone(surface, '[data-testid="folder-browser"]');
      }

      // The conversation and what floats above its composer.
      await click(surface, '[data-testid="session-open"]');
      await untilShown(surface, '[data-testid="chat-view"] [data-testid="assistant-message"]');
      await findings.check(at('chat'));
      const composer = '[data-testid="chat-view"] textarea';
      await fill(surface, composer, '/');
      await untilShown(surface, '[data-testid="slash-menu"]');
      await findings.check(at('slash-menu'));
      await fill(surface, composer, '/status ');
      await press(surface, composer, 'Enter');
      await untilShown(surface, '[data-testid="session-inspector"]');
      await findings.check(at('inspector'));
      await press(surface, composer, 'Escape');
      await untilGone(surface, '[data-testid="session-inspector"]');

      // The session's menu and its delete confirmation (cancelled here).
      await click(surface, '[data-testid="session-more"]');
      await untilShown(surface, '[role="menu"]');
      await findings.check(at('session-menu'));
      await click(surface, '[data-testid="session-menu-delete"]');
      await untilShown(surface, '[data-testid="delete-session-dialog"]');
      await findings.check(at('delete-confirmation'));
      await click(surface, '[data-testid="delete-session-dialog"] .button-row .button-secondary');
      await untilGone(surface, '[data-testid="delete-session-dialog"]');

      // The Account dialog.
      await click(surface, '[data-testid="open-account"]');
      await untilShown(surface, '[data-testid="account-dialog"] [data-testid="account-state"]');
      await findings.check(at('account'));
      await click(surface, closeButtonOf('[data-testid="account-dialog"]'));
      await untilGone(surface, '[data-testid="account-dialog"]');

      // Every tab of the settings column.
      await click(surface, '[data-testid="open-settings"]');
      await untilShown(surface, SETTINGS);
      const tabs = await surface.run<string[]>(
        `return [...document.querySelectorAll('${SETTINGS} [role="tab"][data-tab]')].map((tab) => tab.dataset.tab);`,
      );
      expect(tabs.length).toBeGreaterThan(3);
      for (const tab of tabs) {
        await click(surface, `${SETTINGS} [role="tab"][data-tab="${tab}"]`);
        await untilShown(surface, `[data-settings-tab="${tab}"]`);
        await findings.check(at(`settings-${tab}`));
      }
      // The About picture is there (no failed request behind an empty space).
      await click(surface, `${SETTINGS} [role="tab"][data-tab="about"]`);
      await until(
        surface,
        'the About picture',
        `const picture = document.querySelector('.about-picture');
         return !!picture && picture.complete && picture.naturalWidth > 0;`,
      );
      await click(surface, closeButtonOf(SETTINGS));
      await untilGone(surface, SETTINGS);

      // The Providers screen from the offline notice's link, and the Add provider dialog.
      await click(surface, '[data-testid="add-model-provider"]');
      await untilShown(surface, '[data-testid="providers-tab"]');
      await findings.check(at('settings-providers'));
      await click(surface, '[data-testid="providers-tab"] .providers-header .button-primary');
      await untilShown(surface, '[data-testid="provider-form"]');
      await findings.check(at('add-provider'));
      await click(surface, '[data-testid="provider-form"] .button-row .button-secondary');
      await untilGone(surface, '[data-testid="provider-form"]');
      await click(surface, closeButtonOf(SETTINGS));
      await untilGone(surface, SETTINGS);

      await saveAxeCounts(surface, locale, findings.axeCounts);
      expect(findings.faults, findings.faults.join('\n\n')).toEqual([]);
    });
  }

  test('a provider added in its dialog is saved on the server and listed', async () => {
    const { surface } = app;
    if (await openInLocale(app, 'en')) await skipSignInOffer(app);
    await click(surface, '[data-testid="add-model-provider"]');
    await untilShown(surface, '[data-testid="providers-tab"]');
    await click(surface, '[data-testid="providers-tab"] .providers-header .button-primary');
    await untilShown(surface, '[data-testid="provider-form"]');
    await click(surface, '[data-testid="provider-form"] .preset-chip', 'Custom');
    await fill(surface, '[data-testid="provider-name"]', 'Sweep service');
    await fill(surface, '[data-testid="provider-base-url"]', 'http://127.0.0.1:9/v1');
    await fill(surface, '[data-testid="provider-api-key"]', 'sk-sweep-not-a-secret');
    await fill(surface, '[data-testid="provider-model-main"]', 'sweep-main');
    await until(surface, 'the save button to allow saving', `return !document.querySelector('[data-testid="provider-save"]').disabled;`);
    await click(surface, '[data-testid="provider-save"]');
    await untilGone(surface, '[data-testid="provider-form"]');
    await until(
      surface,
      'the new provider in the list',
      `return [...document.querySelectorAll('[data-testid^="provider-row-"]')].some((row) => row.innerText.includes('Sweep service'));`,
    );
    const listed = (await (await fetch(`${app.serverUrl}/api/providers`)).json()) as unknown;
    expect(JSON.stringify(listed)).toContain('Sweep service');
    await click(surface, closeButtonOf(SETTINGS));
    await untilGone(surface, SETTINGS);
  });

  test('a session deleted through its confirmation leaves the sidebar and the server', async () => {
    const { surface } = app;
    const id = await surface.run<string>(`return document.querySelector('[data-testid="session-row"]').dataset.sessionId;`);
    await click(surface, `[data-testid="session-row"][data-session-id="${id}"] [data-testid="session-more"]`);
    await click(surface, '[data-testid="session-menu-delete"]');
    await untilShown(surface, '[data-testid="delete-session-dialog"]');
    await click(surface, '[data-testid="delete-session-dialog"] [data-testid="confirm-button"]');
    await untilGone(surface, `[data-testid="session-row"][data-session-id="${id}"]`);
    const sessions = await (await fetch(`${app.serverUrl}/api/sessions`)).text();
    expect(sessions).not.toContain(id);
  });

  more?.(() => app);
}
