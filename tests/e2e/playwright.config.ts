import { defineConfig } from '@playwright/test';

// End-to-end suites against the real programs in build/bin and the built web/dist.
// "browser": Debian's Chromium driven by Playwright against a real vesper-sidecar.
// "desktop": the real zelvo-agent under Xvfb driven through WebKitWebDriver.
// "relay": the sidecar's /proxy route through an unmodified client library.
export default defineConfig({
  timeout: 60_000,
  expect: { timeout: 10_000 },
  fullyParallel: false,
  workers: 1,
  retries: 0,
  projects: [
    {
      name: 'browser',
      testDir: './browser',
      use: {
        launchOptions: {
          executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
          args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
          ],
        },
      },
    },
    { name: 'desktop', testDir: './desktop' },
    // The local model relay driven by the official Messages client library; no browser.
    { name: 'relay', testDir: './relay' },
  ],
});
