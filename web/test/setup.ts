import { afterEach, beforeEach, vi } from 'vitest';

// Unit tests never reach a real server: a test that needs answers installs its own fetch stub.
beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(() => new Promise<Response>(() => {})),
  );
});

afterEach(() => {
  localStorage.clear();
  delete window.__ZELVO__;
});
