// What the layout sweep and the accessibility checks ask of every screen, in either engine:
// axe-core's findings, the open dialog's geometry, horizontal overflow and the centred column.
// Each screen's picture is kept under build/test-results/screens for people to look at.
import { readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { repoRoot } from './sidecar';
import type { Surface } from './surface';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export interface AxeFinding {
  id: string;
  impact: string;
  help: string;
  targets: string[];
}

/** axe-core's violations on the page as it stands, worst first. */
export async function axeViolations(surface: Surface): Promise<AxeFinding[]> {
  const loaded = await surface.run<boolean>('return typeof window.axe === "object";');
  if (!loaded) await surface.run(axeSource);
  return surface.run<AxeFinding[]>(
    `return window.axe
       .run(document, { resultTypes: ['violations'] })
       .then((result) => result.violations.map((violation) => ({
         id: violation.id,
         impact: violation.impact || 'unknown',
         help: violation.help,
         targets: violation.nodes.slice(0, 5).map((node) => node.target.join(' ')),
       })));`,
  );
}

/** The violations that block: critical and serious ones. */
export const blocking = (findings: AxeFinding[]) =>
  findings.filter((finding) => finding.impact === 'critical' || finding.impact === 'serious');

export const describeFindings = (findings: AxeFinding[]) =>
  findings.map((finding) => `${finding.impact} ${finding.id}: ${finding.help} [${finding.targets.join(' | ')}]`).join('\n');

export interface LayoutReport {
  problems: string[];
  dialog: string | null;
}

/**
 * The layout faults a person would see: a dialog squeezed to its title bar or whose main button
 * is out of reach, a page wider than the window, a main column off centre.
 */
export function layoutProblems(surface: Surface): Promise<LayoutReport> {
  return surface.run<LayoutReport>(`
    const problems = [];
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    const root = document.documentElement;
    if (root.scrollWidth > viewport.width + 1) problems.push('the page is ' + root.scrollWidth + ' px wide in a ' + viewport.width + ' px window');
    const dialogs = [...document.querySelectorAll('dialog[open]')];
    const dialog = dialogs[dialogs.length - 1] || null;
    if (dialog) {
      const name = dialog.getAttribute('data-testid') || dialog.getAttribute('aria-labelledby') || 'dialog';
      const header = dialog.querySelector(':scope > .dialog-header');
      const body = dialog.querySelector(':scope > .dialog-body');
      const headerHeight = header ? header.getBoundingClientRect().height : 0;
      const bodyHeight = body ? body.getBoundingClientRect().height : 0;
      if (!(bodyHeight > headerHeight)) problems.push(name + ': body ' + bodyHeight + ' px high, header ' + headerHeight + ' px');
      const box = dialog.getBoundingClientRect();
      if (box.left < 0 || box.top < 0 || box.right > viewport.width + 1 || box.bottom > viewport.height + 1)
        problems.push(name + ': the dialog reaches past the window (' + JSON.stringify(box) + ')');
      if (body && body.scrollWidth > body.clientWidth + 1) problems.push(name + ': its body scrolls sideways');
      const primary = [...dialog.querySelectorAll('.button-primary, .button-danger, button[type="submit"]')]
        .find((button) => button.getClientRects().length > 0);
      if (primary) {
        // Scrolled into view as a user would; it must then lie inside the window and the dialog.
        primary.scrollIntoView({ block: 'nearest' });
        const rect = primary.getBoundingClientRect();
        const inside = rect.width > 0 && rect.height > 0 && rect.left >= 0 && rect.top >= 0 &&
          rect.right <= viewport.width && rect.bottom <= viewport.height &&
          rect.bottom <= dialog.getBoundingClientRect().bottom + 1;
        if (!inside) problems.push(name + ': its main button is out of reach (' + JSON.stringify(rect) + ')');
      }
      return { problems, dialog: name };
    }
    const main = document.querySelector('main');
    if (!main) problems.push('no main landmark');
    const column = document.querySelector('.start-page-inner, .message-list__content, [data-testid="chat-view"] .composer');
    if (main && column) {
      const outer = main.getBoundingClientRect();
      const inner = column.getBoundingClientRect();
      const offset = (inner.left + inner.right) / 2 - (outer.left + outer.right) / 2;
      if (Math.abs(offset) > 2) problems.push('the main column is ' + offset.toFixed(1) + ' px off centre');
    }
    return { problems, dialog: null };
  `);
}

export const screensDir = path.join(repoRoot, 'build', 'test-results', 'screens');

/** Keeps the screen's picture as build/test-results/screens/<engine>/<name>.png. */
export async function keepScreenshot(surface: Surface, name: string): Promise<string> {
  const dir = path.join(screensDir, surface.engine);
  await mkdir(dir, { recursive: true });
  const file = path.join(dir, `${name.replace(/[^\w.-]+/g, '-')}.png`);
  await writeFile(file, await surface.screenshot());
  return file;
}
