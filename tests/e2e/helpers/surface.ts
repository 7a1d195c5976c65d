// One way to drive the application in either engine: a script run in the page and a
// screenshot. Flows written against it run unchanged in Chromium (Playwright) and in the
// desktop window (WebKitGTK through WebKitWebDriver).
import type { Page } from '@playwright/test';
import type { Desktop } from './desktop';

export type Engine = 'chromium' | 'webkitgtk';

export interface Surface {
  engine: Engine;
  /**
   * Runs a function body in the page with `args` as its arguments; a returned promise is
   * awaited. The page's content security policy does not apply: both drivers inject the
   * script themselves.
   */
  run<T>(body: string, args?: unknown[]): Promise<T>;
  screenshot(): Promise<Buffer>;
}

type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

const wrap = (body: string) => `(function () { ${body} })`;

export function pageSurface(page: Page): Surface {
  return {
    engine: 'chromium',
    async run<T>(body: string, args: unknown[] = []): Promise<T> {
      return page.evaluate(`${wrap(body)}.apply(null, ${JSON.stringify(args)})`) as Promise<T>;
    },
    screenshot: () => page.screenshot(),
  };
}

export function desktopSurface(desktop: Desktop): Surface {
  return {
    engine: 'webkitgtk',
    async run<T>(body: string, args: unknown[] = []): Promise<T> {
      const outcome = await desktop.session.executeAsync<Outcome<T>>(
        `const done = arguments[arguments.length - 1];
         const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
         Promise.resolve().then(() => ${wrap(body)}.apply(null, args)).then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (error) => done({ ok: false, error: String(error && error.stack || error) }));`,
        args,
      );
      if (!outcome.ok) throw new Error(`in the page: ${outcome.error}`);
      return outcome.value;
    },
    screenshot: () => desktop.session.screenshot(),
  };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls a page-side condition (a function body answering true) until it holds; the error names it. */
export async function until(surface: Surface, what: string, body: string, args: unknown[] = [], timeoutMs = 20_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  let lastError = '';
  while (Date.now() < deadline) {
    try {
      if (await surface.run<boolean>(body, args)) return;
    } catch (error) {
      lastError = String(error);
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (${surface.engine})${lastError ? `: ${lastError}` : ''}`);
}

/** Waits for an element matching the selector. */
export const untilShown = (surface: Surface, selector: string, timeoutMs?: number) =>
  until(surface, selector, 'return document.querySelector(arguments[0]) !== null;', [selector], timeoutMs);

/** Waits until nothing matches the selector. */
export const untilGone = (surface: Surface, selector: string, timeoutMs?: number) =>
  until(surface, `${selector} to go`, 'return document.querySelector(arguments[0]) === null;', [selector], timeoutMs);

/** Clicks the element (the first match whose text contains `text`, when given). */
export async function click(surface: Surface, selector: string, text?: string): Promise<void> {
  const clicked = await surface.run<boolean>(
    `const [selector, text] = arguments;
     const element = [...document.querySelectorAll(selector)]
       .find((candidate) => text == null || candidate.textContent.includes(text));
     if (!element) return false;
     element.click();
     return true;`,
    [selector, text ?? null],
  );
  if (!clicked) throw new Error(`nothing to click: ${selector}${text ? ` with "${text}"` : ''} (${surface.engine})`);
}

/** Sets a text field's value the way typing does (the value, then "input"). */
export async function fill(surface: Surface, selector: string, value: string): Promise<void> {
  const filled = await surface.run<boolean>(
    `const [selector, value] = arguments;
     const field = document.querySelector(selector);
     if (!field) return false;
     const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(prototype, 'value').set.call(field, value);
     field.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [selector, value],
  );
  if (!filled) throw new Error(`no field ${selector} (${surface.engine})`);
}

/** A key pressed on the element (its keydown, which the application's handlers read). */
export async function press(surface: Surface, selector: string, key: string): Promise<void> {
  await surface.run(
    `const [selector, key] = arguments;
     const target = document.querySelector(selector) || document.activeElement || document.body;
     target.focus && target.focus();
     target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));`,
    [selector, key],
  );
}
