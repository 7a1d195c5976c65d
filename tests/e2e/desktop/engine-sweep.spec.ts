// The flows and the layout and accessibility sweep shared with the browser suite, in the real
// desktop window; then the terminal, which only the desktop has. One start of the application.
import { expect, test } from '@playwright/test';
import { Desktop } from '../helpers/desktop';
import { desktopSurface, until, untilShown, click } from '../helpers/surface';
import { keepScreenshot } from '../helpers/audit';
import { defineEngineSuite, makeSweepHome } from '../sweep/engineSuite';

defineEngineSuite(
  async () => {
    const { home, remove } = await makeSweepHome();
    const desktop = await Desktop.launch({ env: { HOME: home, SHELL: '/bin/sh' } });
    const server = await desktop.invoke<string>('get_server_url');
    if (!server.ok) throw new Error(`no server address: ${server.error}`);
    return {
      surface: desktopSurface(desktop),
      serverUrl: server.value,
      home,
      close: async () => {
        await desktop.close();
        await remove();
      },
    };
  },
  (app) => {
    test('terminal glyphs sit on the cells the terminal measured', async () => {
      const { surface } = app();
      await click(surface, '[data-testid="sidebar-new-terminal"]');
      await untilShown(surface, '[data-testid="terminal-tab"] [data-terminal-status="running"]');
      await surface.run(
        `const box = document.querySelector('[data-testid="terminal-tab"] .xterm-helper-textarea');
         box.focus();
         box.dispatchEvent(new InputEvent('input', { data: arguments[0], inputType: 'insertText', bubbles: true }));`,
        ['echo "wi""ndow-state.json MMMiii"\r'],
      );
      const row = `[...document.querySelectorAll('[data-testid="terminal-tab"] .xterm-rows > div')]
                     .find((line) => line.textContent.trim() === 'window-state.json MMMiii')`;
      await until(surface, 'the echoed line', `return !!${row};`);
      await keepScreenshot(surface, 'en-terminal');
      // Each character's left edge, measured from the text itself: on a grid, every step is one cell.
      const layout = await surface.run<{ lefts: number[]; family: string }>(`
        const line = ${row};
        const lefts = [];
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        const range = document.createRange();
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.data.length; i++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            lefts.push(range.getBoundingClientRect().left);
          }
        }
        return { lefts, family: getComputedStyle(line).fontFamily };
      `);
      expect(layout.family).not.toMatch(/var\(/);
      const text = 'window-state.json MMMiii';
      expect(layout.lefts.length).toBeGreaterThanOrEqual(text.length);
      const advances = layout.lefts.slice(1, text.length).map((left, i) => left - layout.lefts[i]);
      for (const advance of advances) expect(Math.abs(advance - advances[0])).toBeLessThan(0.6);
    });
  },
);
