import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../i18n';
import { isSectionBuilt } from '../../settings/settingsTabs';
import { closePanel, openPanel } from './panelStore';
import { SlashPanelHost } from './SlashPanelHost';

const SESSION = 's-panels';

beforeEach(() => setLocale('en'));
afterEach(() => act(() => closePanel(SESSION)));

function renderWithPanel(panel: 'help' | 'status') {
  act(() => openPanel(SESSION, panel));
  const view = render(
    <>
      <SlashPanelHost sessionId={SESSION} workDir={null} />
      <textarea aria-label="composer" />
      <dialog open>
        <input aria-label="in a dialog" />
      </dialog>
    </>,
  );
  const shown = () => screen.queryByTestId(panel === 'help' ? 'help-panel' : 'session-inspector');
  expect(shown()).not.toBeNull();
  return { view, shown };
}

describe('slash panels and Escape', () => {
  it.each(['help', 'status'] as const)('Escape from the composer closes the %s panel', (panel) => {
    const { shown } = renderWithPanel(panel);
    fireEvent.keyDown(screen.getByLabelText('composer'), { key: 'Escape' });
    expect(shown()).toBeNull();
  });

  it('leaves the panel open when something nearer the focus took the Escape, or a dialog has it', () => {
    const { shown } = renderWithPanel('status');
    const field = screen.getByLabelText('composer');
    // The composer's menu or a running reply answers its Escape by preventing the default.
    field.addEventListener('keydown', (event) => event.preventDefault(), { once: true });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(shown()).not.toBeNull();
    fireEvent.keyDown(screen.getByLabelText('in a dialog'), { key: 'Escape' });
    expect(shown()).not.toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(shown()).not.toBeNull();
  });
});

describe('panels of sections this version does not have', () => {
  it.each(['mcp', 'skills'] as const)('/%s says so and asks the server nothing', (panel) => {
    if (isSectionBuilt(panel)) return; // the section exists now: its own tests cover the panel
    render(<SlashPanelHost sessionId={SESSION} workDir="/work" />);
    act(() => openPanel(SESSION, panel));
    expect(screen.getByTestId(`${panel}-panel`).textContent).toContain('This section is coming in a later version.');
    expect(vi.mocked(fetch)).not.toHaveBeenCalled();
  });
});
