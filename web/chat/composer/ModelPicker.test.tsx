import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { getSessionModelChoice } from '../../conversation/sessionRuntime';
import { setLocale } from '../../i18n';
import { useProviderStore } from '../../settings/providers/providerStore';
import type { ProviderRecord } from '../../settings/providers/providerTypes';
import { useChatgptSignInStore, useVendorSignInStore } from '../../settings/providers/signInStores';
import { useSettingsStore } from '../../settings/settingsStore';
import { useUiStore } from '../../state/uiStore';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { ModelPicker } from './ModelPicker';

const sameFour: ProviderRecord = {
  id: 'p1',
  presetId: 'custom',
  name: 'Local box',
  baseUrl: 'http://127.0.0.1:9',
  models: { main: 'qwen', lite: 'qwen', pro: 'qwen', max: 'qwen' },
};

interface Setup {
  vendor: boolean;
  chatgpt: boolean;
  activeId: string | null;
  serverModels?: { id: string; name: string }[];
  currentModel?: string | null;
}

/** The sign-in and provider endpoints answered from the given state. */
function serve({ vendor, chatgpt, activeId, serverModels = [], currentModel = null }: Setup) {
  useSettingsStore.setState({
    availableModels: serverModels,
    currentModel: currentModel ? { id: currentModel } : null,
    activeProviderName: null,
  });
  return stubFetch((method, path) => {
    if (path === '/api/tavlo-oauth') return jsonResponse(200, { loggedIn: vendor });
    if (path === '/api/tavlo-openai-oauth') return jsonResponse(200, { loggedIn: chatgpt });
    if (path === '/api/providers') return jsonResponse(200, { providers: [sameFour], activeId });
    return jsonResponse(404, { message: `${method} ${path}` });
  });
}

async function openMenu() {
  fireEvent.click(await screen.findByTestId('model-picker'));
  return screen.getByRole('menu', { name: 'Model Configuration' });
}

const groupNames = (menu: HTMLElement) =>
  within(menu)
    .queryAllByRole('group')
    .map((group) => group.getAttribute('aria-label'));

beforeEach(() => {
  setLocale('en');
  localStorage.clear();
  useProviderStore.setState({
    providers: [],
    activeId: null,
    hasLoadedProviders: false,
    isLoading: false,
    error: null,
  });
  useVendorSignInStore.setState({ status: null, error: null });
  useChatgptSignInStore.setState({ status: null, error: null });
});

describe('composer model picker', () => {
  it.each([
    [
      'vendor active, empty server list',
      { vendor: true, chatgpt: true, activeId: null },
      'Max 4.7',
      'Vesper Official',
    ],
    [
      'ChatGPT active, empty server list',
      { vendor: true, chatgpt: true, activeId: 'openai-official' },
      'GPT-5.3 Codex',
      'ChatGPT Official',
    ],
    [
      'saved provider active',
      { vendor: false, chatgpt: false, activeId: 'p1', currentModel: 'qwen' },
      'qwen',
      'Local box',
    ],
  ])(
    'without a choice of its own assumes the active provider (%s)',
    async (_case, setup, model, provider) => {
      serve(setup);
      render(<ModelPicker sessionId="s1" live={false} />);
      const pill = await screen.findByTestId('model-picker');
      await screen.findByText(provider);
      expect(pill.textContent).toContain(model);
      const menu = await openMenu();
      const checked = within(menu).getByRole('menuitemradio', { checked: true });
      expect(checked.textContent).toContain(model);
      expect(checked.closest('[role="group"]')?.getAttribute('aria-label')).toBe(provider);
    },
  );

  it('offers signed-in official services and saved providers in order, built-in lists when the server has none', async () => {
    serve({
      vendor: true,
      chatgpt: true,
      activeId: null,
      serverModels: [{ id: 'server-only', name: 'Server' }],
    });
    render(<ModelPicker sessionId="s1" live={false} />);
    await screen.findByText('Vesper Official');
    const menu = await openMenu();
    expect(groupNames(menu)).toEqual(['Vesper Official', 'ChatGPT Official', 'Local box']);
    const [vendor, chatgpt, saved] = within(menu).getAllByRole('group');
    // The vendor is the active provider: the server's list stands for its models.
    expect(
      within(vendor)
        .getAllByRole('menuitemradio')
        .map((item) => item.textContent),
    ).toEqual([expect.stringContaining('Server')]);
    expect(vendor.textContent).toContain('Default');
    expect(within(chatgpt).getAllByRole('menuitemradio')).toHaveLength(4);
    // Four slots holding one model make one entry described by all four slot labels.
    const [only] = within(saved).getAllByRole('menuitemradio');
    expect(only.textContent).toContain('Main Model · Lite Model · Pro Model · Max Model');
  });

  it('keeps a choice for the session and shows its provider on the trigger', async () => {
    serve({ vendor: true, chatgpt: false, activeId: null });
    render(<ModelPicker sessionId="s1" live={false} />);
    await screen.findByText('Vesper Official');
    fireEvent.click(within(await openMenu()).getByTestId('model-option-qwen'));
    expect(getSessionModelChoice('s1')).toEqual({ providerId: 'p1', modelId: 'qwen' });
    expect(screen.getByTestId('model-picker').textContent).toContain('Local box');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('says how to get models when nothing is signed in or saved, and "Manage providers" opens the Providers tab', async () => {
    serve({
      vendor: false,
      chatgpt: false,
      activeId: null,
      currentModel: 'offline',
      serverModels: [{ id: 'offline', name: 'Offline model' }],
    });
    useUiStore.setState({ settingsModalOpen: false, pendingSettingsTab: null });
    useProviderStore.setState({ hasLoadedProviders: true, providers: [] });
    render(<ModelPicker sessionId="s1" live={false} />);
    expect((await screen.findByTestId('model-picker')).textContent).toContain('Offline model');
    const menu = await openMenu();
    expect(menu.textContent).toContain('add a provider');
    fireEvent.click(within(menu).getByTestId('manage-providers'));
    expect(useUiStore.getState()).toMatchObject({ settingsModalOpen: true, pendingSettingsTab: 'providers' });
  });
});
