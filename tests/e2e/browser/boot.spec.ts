// Boot of the page served by the real sidecar: loader, main shell, watchdog and
// a clean console.
import { expect, openMainShell, preferLocale, screens, test } from '../helpers/browser';

interface LoaderEvent {
  event: 'fade-out' | 'removed';
  at: number;
  rootChildren: number;
}

declare global {
  interface Window {
    __loaderTrace: LoaderEvent[];
  }
}

test('the loader fades out only after the application has mounted, then leaves the page', async ({ page, sidecar }) => {
  await page.addInitScript(() => {
    const trace: LoaderEvent[] = [];
    window.__loaderTrace = trace;
    const record = (event: LoaderEvent['event']) =>
      trace.push({ event, at: performance.now(), rootChildren: document.getElementById('root')?.childElementCount ?? 0 });
    new MutationObserver((mutations) => {
      for (const mutation of mutations) {
        const target = mutation.target as Element;
        if (mutation.type === 'attributes' && target.id === 'loading-screen' && target.classList.contains('fade-out')) {
          if (!trace.some((entry) => entry.event === 'fade-out')) record('fade-out');
        }
        for (const node of mutation.removedNodes) {
          if ((node as Element).id === 'loading-screen') record('removed');
        }
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });

  await openMainShell(page, sidecar.url);
  await expect(page).toHaveTitle('Vesper Code Companion');

  const trace = await page.evaluate(() => window.__loaderTrace);
  expect(trace.map((entry) => entry.event)).toEqual(['fade-out', 'removed']);
  const [fadeOut, removed] = trace;
  // The application is on screen by the time the loader stops covering it.
  expect(removed.rootChildren).toBeGreaterThan(0);
  // The opacity transition runs for 600 ms before the element goes.
  expect(removed.at - fadeOut.at).toBeGreaterThanOrEqual(500);
  // The boot gradient belongs to the loader and goes with it.
  expect(await page.evaluate(() => getComputedStyle(document.body).backgroundImage)).toBe('none');
});

test('the start-up deadline passing after the mount changes nothing on screen', async ({ page, sidecar }) => {
  await page.clock.install();
  await openMainShell(page, sidecar.url);

  await page.clock.fastForward(9_000);

  await expect(screens.mainShell(page)).toBeVisible();
  await expect(screens.startupErrorPanel(page)).toHaveCount(0);
});

// Chinese is the default interface language; English is the other one users pick.
for (const locale of [null, 'en'] as const) {
  test(`a clean boot logs no console errors (${locale ?? 'default language'})`, async ({ page, sidecar, pageErrors, networkSettled }) => {
    if (locale) await preferLocale(page, locale);
    await openMainShell(page, sidecar.url);
    // Background work after the shell shows (tab restore, account status) must be clean too.
    await networkSettled();

    expect(pageErrors).toEqual([]);
  });
}
