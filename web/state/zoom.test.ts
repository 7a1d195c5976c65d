import { describe, expect, it, vi } from 'vitest';
import { stubDesktop } from '../test/fetchStub';
import { applyZoom, normalizeZoom, readStoredZoom, stepZoom, zoomDirectionForKey } from './zoom';

describe('zoom factor', () => {
  it.each([
    [1.234, 1.23],
    ['0.3', 0.5],
    ['2.5', 2],
    ['abc', 1],
    [Number.NaN, 1],
    [null, 1],
  ])('normalizes %j to %j', (input, expected) => expect(normalizeZoom(input)).toBe(expected));

  it.each([
    [1, 'in', 1.1],
    [1.95, 'in', 2],
    [0.5, 'out', 0.5],
    [0.7, 'out', 0.6],
    [1.7, 'reset', 1],
  ] as const)('steps %j %s to %j', (current, direction, expected) =>
    expect(stepZoom(current, direction)).toBe(expected),
  );

  it('reads the new key first, then the legacy key', () => {
    localStorage.setItem('tavlo-ui-zoom', '1.5');
    expect(readStoredZoom()).toBe(1.5);
    localStorage.setItem('tavlo-app-zoom', '0.9');
    expect(readStoredZoom()).toBe(0.9);
  });
});

describe('zoom keys', () => {
  const key = (key: string, code: string, extra: Partial<KeyboardEvent> = {}) =>
    ({ key, code, ctrlKey: true, metaKey: false, altKey: false, ...extra }) as KeyboardEvent;

  it.each([
    ['+', 'Equal', 'in'],
    ['=', 'Equal', 'in'],
    ['x', 'NumpadAdd', 'in'],
    ['-', 'Minus', 'out'],
    ['x', 'NumpadSubtract', 'out'],
    ['0', 'Digit0', 'reset'],
    ['x', 'Numpad0', 'reset'],
    ['a', 'KeyA', null],
  ])('Ctrl with %s (%s) → %s', (k, code, expected) =>
    expect(zoomDirectionForKey(key(k, code), false)).toBe(expected),
  );

  it('needs Ctrl (Cmd on macOS) and no Alt', () => {
    expect(zoomDirectionForKey(key('+', 'Equal', { ctrlKey: false }), false)).toBeNull();
    expect(zoomDirectionForKey(key('+', 'Equal', { altKey: true }), false)).toBeNull();
    expect(zoomDirectionForKey(key('+', 'Equal', { ctrlKey: false, metaKey: true }), true)).toBe('in');
    expect(zoomDirectionForKey(key('+', 'Equal'), true)).toBeNull();
  });
});

describe('applying zoom', () => {
  it('uses CSS zoom in a browser and stores the factor', async () => {
    expect(await applyZoom(1.26)).toBe('css');
    expect(document.body.style.getPropertyValue('zoom')).toBe('1.26');
    expect(document.documentElement.getAttribute('data-app-zoom-mode')).toBe('css');
    expect(document.documentElement.getAttribute('data-app-zoom-percent')).toBe('126');
    expect(document.documentElement.style.getPropertyValue('--app-zoom')).toBe('1.26');
    expect(localStorage.getItem('tavlo-app-zoom')).toBe('1.26');
  });

  it('zooms the webview natively inside the shell without storing at start-up', async () => {
    const { calls } = stubDesktop({ set_app_zoom: () => null });
    expect(await applyZoom(3, false)).toBe('native');
    expect(calls).toEqual([{ cmd: 'set_app_zoom', args: { zoomFactor: 2 } }]);
    expect(document.body.style.getPropertyValue('zoom')).toBe('');
    expect(document.documentElement.getAttribute('data-app-zoom-mode')).toBe('native');
    expect(localStorage.getItem('tavlo-app-zoom')).toBeNull();
  });

  it('falls back to CSS zoom when the shell refuses', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    stubDesktop({
      set_app_zoom: () => {
        throw 'set app zoom: no webview';
      },
    });
    expect(await applyZoom(0.8)).toBe('css');
    expect(document.body.style.getPropertyValue('zoom')).toBe('0.8');
  });
});
