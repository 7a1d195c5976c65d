import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { sessionModelId } from '../../chat/OfflineModelNotice';
import type { UIMessage } from '../../conversation/types';
import { setLocale } from '../../i18n';
import { Overlays } from '../../layout/Overlays';
import { useUiStore } from '../../state/uiStore';
import { useSettingsStore } from '../settingsStore';
import { OfflineModelNotice, useOfflineModelIsDefault } from './AddProviderAction';

beforeEach(() => {
  setLocale('en');
  useUiStore.setState({ settingsModalOpen: false, pendingSettingsTab: null });
});

describe('Add a model provider', () => {
  it('opens the settings dialog on the Providers screen', () => {
    render(
      <>
        <OfflineModelNotice />
        <Overlays />
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Add a model provider' }));
    expect(screen.getByRole('tabpanel').getAttribute('data-settings-tab')).toBe('providers');
    expect(screen.getByTestId('providers-tab')).toBeTruthy();
  });

  it('is offered while the server runs the offline model by default', () => {
    function Probe() {
      return <span data-testid="probe">{String(useOfflineModelIsDefault())}</span>;
    }
    useSettingsStore.setState({ currentModel: { id: 'vesper-offline-scripted' } });
    const { rerender } = render(<Probe />);
    expect(screen.getByTestId('probe').textContent).toBe('true');
    useSettingsStore.setState({ currentModel: { id: 'gpt-5.4' } });
    rerender(<Probe />);
    expect(screen.getByTestId('probe').textContent).toBe('false');
  });
});

describe("a conversation's model", () => {
  const reply = (model?: string): UIMessage => ({
    id: 'a',
    type: 'assistant_text',
    content: 'x',
    timestamp: 0,
    model,
  });
  it.each<[string, UIMessage[], string | null, string | null, string | null]>([
    [
      'the last reply names it',
      [reply('vesper-offline-scripted'), reply('real-model')],
      'chosen',
      'current',
      'real-model',
    ],
    ['replies without a model fall back to the choice', [reply()], 'chosen', 'current', 'chosen'],
    ['no choice falls back to the current model', [], null, 'current', 'current'],
    ['nothing known', [], null, null, null],
  ])('%s', (_name, messages, choice, current, expected) => {
    expect(sessionModelId(messages, choice, current)).toBe(expected);
  });
});
