import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubDesktop } from '../test/fetchStub';
import { bootstrap, reportBootstrapFailure } from './bootstrap';

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="root"></div>';
  delete window.__TAVLO_BOOTSTRAPPED__;
  delete window.__TAVLO_SHOW_STARTUP_ERROR__;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('bootstrap failures', () => {
  it('hand the error to the boot page panel when it is installed', () => {
    const show = vi.fn();
    window.__TAVLO_SHOW_STARTUP_ERROR__ = show;
    const error = new Error('chunk failed');
    reportBootstrapFailure(error);
    expect(show).toHaveBeenCalledWith(error);
    expect(console.error).toHaveBeenCalledWith('[desktop] Failed to bootstrap app', error);
  });

  it('write the message into the root without the panel', () => {
    reportBootstrapFailure(new Error('chunk failed'));
    expect(document.getElementById('root')!.textContent).toBe('chunk failed');
  });

  it('stop with a clear error when the root element is missing', async () => {
    document.body.innerHTML = '';
    await expect(bootstrap()).rejects.toThrow('Desktop root element not found');
    expect(window.__TAVLO_BOOTSTRAPPED__).toBeUndefined();
  });
});

describe('loading screen', () => {
  it('is removed by the app when the boot script was blocked', async () => {
    stubDesktop({ get_server_url: () => new Promise(() => {}) });
    document.body.innerHTML = '<div id="loading-screen"></div><div id="root"></div>';
    await bootstrap();
    expect(document.getElementById('loading-screen')!.classList.contains('fade-out')).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(document.getElementById('loading-screen')).toBeNull();
  });

  it('is left to the boot script when it ran', async () => {
    stubDesktop({ get_server_url: () => new Promise(() => {}) });
    window.__TAVLO_SHOW_STARTUP_ERROR__ = () => {};
    document.body.innerHTML = '<div id="loading-screen"></div><div id="root"></div>';
    await bootstrap();
    expect(document.getElementById('loading-screen')!.classList.contains('fade-out')).toBe(false);
  });
});

describe('bootstrap in the shell', () => {
  it('marks the page bootstrapped and only logs the refused show-and-focus request', async () => {
    const { calls } = stubDesktop({ get_server_url: () => new Promise(() => {}) });
    await bootstrap();
    expect(window.__TAVLO_BOOTSTRAPPED__).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls.map((call) => call.cmd)).toContain('plugin:window|show');
    expect(console.warn).toHaveBeenCalledWith('[desktop] Failed to show window:', expect.any(Error));
  });
});
