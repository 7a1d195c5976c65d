import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../i18n';
import { isSectionBuilt } from '../../settings/settingsTabs';
import { openPanel } from './panelStore';
import { SlashPanelHost } from './SlashPanelHost';

beforeEach(() => setLocale('en'));

describe('panels of sections this version does not have', () => {
  it.each(['mcp', 'skills'] as const)('/%s says so and asks the server nothing', (panel) => {
    if (isSectionBuilt(panel)) return; // the section exists now: its own tests cover the panel
    render(<SlashPanelHost sessionId="s-1" workDir="/work" />);
    act(() => openPanel('s-1', panel));
    expect(screen.getByTestId(`${panel}-panel`).textContent).toContain('This section is coming in a later version.');
    expect(vi.mocked(fetch)).not.toHaveBeenCalled();
  });
});
