// The flows and the layout and accessibility sweep shared with the desktop window, in Chromium
// against a real sidecar.
import { chromium } from '@playwright/test';
import { startSidecar } from '../helpers/sidecar';
import { pageSurface } from '../helpers/surface';
import { defineEngineSuite, makeSweepHome } from '../sweep/engineSuite';
import config from '../playwright.config';

defineEngineSuite(async () => {
  const { home, remove } = await makeSweepHome();
  const sidecar = await startSidecar({ env: { HOME: home } });
  const launchOptions = config.projects?.find((project) => project.name === 'browser')?.use?.launchOptions;
  const browser = await chromium.launch(launchOptions);
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(sidecar.url);
  return {
    surface: pageSurface(page),
    serverUrl: sidecar.url,
    home,
    close: async () => {
      await browser.close();
      await sidecar.stop();
      await remove();
    },
  };
});
