import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The entry document's inline watchdog, run as the browser would run it.
const html = readFileSync(join(__dirname, '..', 'index.html'), 'utf8');
const inlineScripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
const bodyMarkup = /<body class="booting">([\s\S]*?)<script type="module"/.exec(html)?.[1] ?? '';

function boot() {
  document.body.className = 'booting';
  document.body.innerHTML = bodyMarkup;
  new Function(inlineScripts[0])();
  document.dispatchEvent(new Event('DOMContentLoaded'));
}

const panelText = () => document.querySelector('[data-testid="startup-error-details"]')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  delete window.__TAVLO_BOOTSTRAPPED__;
  delete window.__TAVLO_SHOW_STARTUP_ERROR__;
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('entry document', () => {
  it('has exactly one inline script and the fixed frame', () => {
    expect(inlineScripts).toHaveLength(1);
    expect(html).toContain('<html lang="zh-CN" data-theme="white">');
    expect(html).toContain('<title>Vesper Code Companion</title>');
    expect(html).not.toMatch(/\son[a-z]+=/i);
  });
});

describe('boot watchdog', () => {
  it('ignores a failed image but reports a failed script by its address', () => {
    boot();
    const image = document.createElement('img');
    document.body.appendChild(image);
    image.dispatchEvent(new Event('error'));
    expect(panelText()).toBeNull();

    const script = document.createElement('script');
    script.type = 'text/plain'; // keeps the test DOM from fetching it; only the error event matters
    script.src = 'http://127.0.0.1/assets/index.js';
    document.body.appendChild(script);
    script.dispatchEvent(new Event('error'));
    expect(panelText()).toMatch(
      /^Startup resource failed to load: http:\/\/127\.0\.0\.1\/assets\/index\.js\n\nURL: /,
    );
    expect(panelText()).toMatch(/\nUser Agent: .+\nTime: \d{4}-\d\d-\d\dT/);
    expect(document.getElementById('loading-screen')).toBeNull();
  });

  it.each([
    ['a text', 'boom', 'boom'],
    ['an error', new Error('bad module'), 'bad module'],
    ['an object', { code: 7 }, '{"code":7}'],
    ['nothing', undefined, 'Unknown startup error'],
  ])('summarises %s', (_name, reason, expected) => {
    boot();
    window.__TAVLO_SHOW_STARTUP_ERROR__?.(reason);
    expect(panelText()?.split('\n')[0]).toBe(expected);
  });

  it('reports a stalled boot after 8000 ms, but not once the app has mounted', () => {
    boot();
    vi.advanceTimersByTime(7999);
    expect(panelText()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(panelText()).toMatch(/^Desktop app did not finish bootstrapping within 8000ms\. /);

    boot();
    window.__TAVLO_BOOTSTRAPPED__ = true;
    document.getElementById('root')!.innerHTML = '<div id="app">mounted</div>';
    vi.advanceTimersByTime(9000);
    expect(panelText()).toBeNull();
    expect(document.getElementById('app')).not.toBeNull();
  });

  it('fades the loader out after the app mounts', () => {
    boot();
    vi.advanceTimersByTime(300);
    document.getElementById('root')!.appendChild(document.createElement('main'));
    vi.advanceTimersByTime(100);
    expect(document.getElementById('loading-screen')!.classList.contains('fade-out')).toBe(false);
    vi.advanceTimersByTime(200);
    expect(document.getElementById('loading-screen')!.classList.contains('fade-out')).toBe(true);
    vi.advanceTimersByTime(600);
    expect(document.getElementById('loading-screen')).toBeNull();
    expect(document.body.classList.contains('booting')).toBe(false);
  });

  it('removes the loader about 10.6 s after content loaded even when nothing mounts', () => {
    boot();
    document.getElementById('root')!.remove(); // nothing can mount, and no panel can be drawn
    vi.advanceTimersByTime(9999);
    expect(document.getElementById('loading-screen')!.classList.contains('fade-out')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(document.getElementById('loading-screen')!.classList.contains('fade-out')).toBe(true);
    vi.advanceTimersByTime(600);
    expect(document.getElementById('loading-screen')).toBeNull();
  });
});
