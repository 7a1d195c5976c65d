import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../i18n';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { MASKED_VALUE } from './credentials';
import { useProviderStore } from './providerStore';
import type { ProviderRecord } from './providerTypes';
import { ProvidersTab } from './ProvidersTab';
import { installProviderServer, type FakeProviderServer } from './providerServerFake.test-support';
import { useChatgptSignInStore, useVendorSignInStore } from './signInStores';
import { PRESETS, savedProvider } from './testFixtures.test-support';

const second: ProviderRecord = {
  id: 'p2',
  presetId: 'chat',
  name: 'Chat one',
  baseUrl: 'https://chat.example/v1',
  apiFormat: 'openai_chat',
  models: { main: 'c-1' },
};

/** The fake provider server with two saved providers, the first the default. */
const fakeServer = () =>
  installProviderServer({
    providers: [savedProvider, second],
    activeId: 'p1',
    settings: { theme: 'dark', env: { KEEP_ME: '1' } },
  });
type FakeServer = FakeProviderServer;

const sent = (server: FakeServer, method: string, path: string) =>
  server.requests.filter((request) => request.method === method && new URL(request.url).pathname === path);

async function renderTab() {
  render(<ProvidersTab />);
  await screen.findByTestId('provider-row-p1');
}

beforeEach(() => {
  setLocale('en');
  useProviderStore.setState({
    providers: [],
    activeId: null,
    hasLoadedProviders: false,
    presets: [],
    tests: {},
    error: null,
  });
  useVendorSignInStore.setState({ status: null, error: null });
  useChatgptSignInStore.setState({ status: null, error: null });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('provider list', () => {
  it('shows each provider with its chips, the default badge and only the allowed actions', async () => {
    fakeServer();
    await renderTab();
    const active = screen.getByTestId('provider-row-p1');
    expect(active.textContent).toContain('My router');
    expect(active.textContent).toContain('Router'); // the preset chip
    expect(active.textContent).toContain('Default');
    expect(active.textContent).toContain('https://router.example/hollin · m1');
    expect(within(active).queryByRole('button', { name: 'Set default' })).toBeNull();
    expect(within(active).queryByRole('button', { name: 'Delete' })).toBeNull();
    const other = screen.getByTestId('provider-row-p2');
    expect(other.textContent).toContain('OpenAI Chat');
    expect(within(other).getByRole('button', { name: 'Delete' })).toBeTruthy();
    // No official card is the default while a saved provider is.
    expect(screen.getByTestId('official-card-vendor').dataset.active).toBe('false');
  });

  it('tests a row without a body and shows both result lines', async () => {
    const server = fakeServer();
    await renderTab();
    fireEvent.click(within(screen.getByTestId('provider-row-p2')).getByRole('button', { name: 'Test' }));
    const lines = await screen.findByTestId('provider-test-p2');
    expect(lines.textContent).toBe('① Connectivity (42ms)② Proxy failed: no route');
    expect(sent(server, 'POST', '/api/providers/p2/test')[0].body).toBeUndefined();
  });

  it('reports a test request that fails as "Request failed"', async () => {
    const server = fakeServer();
    server.failures.add('POST /api/providers/p2/test');
    await renderTab();
    fireEvent.click(within(screen.getByTestId('provider-row-p2')).getByRole('button', { name: 'Test' }));
    expect((await screen.findByTestId('provider-test-p2')).textContent).toBe(
      '① Connectivity failed: Request failed',
    );
  });

  it('deletes after confirmation and reads the list again', async () => {
    const server = fakeServer();
    await renderTab();
    fireEvent.click(within(screen.getByTestId('provider-row-p2')).getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByTestId('provider-delete-dialog');
    expect(dialog.textContent).toContain('Delete provider "Chat one"? This cannot be undone.');
    fireEvent.click(within(dialog).getByTestId('confirm-button'));
    await waitFor(() => expect(screen.queryByTestId('provider-row-p2')).toBeNull());
    expect(sent(server, 'DELETE', '/api/providers/p2')).toHaveLength(1);
  });

  it('disables Add Provider when the server has no presets', async () => {
    fakeServer();
    stubFetch((_method, path) =>
      path === '/api/providers/presets'
        ? jsonResponse(200, { presets: [] })
        : jsonResponse(200, { providers: [], activeId: null }),
    );
    render(<ProvidersTab />);
    await waitFor(() => expect(useProviderStore.getState().isPresetsLoading).toBe(false));
    expect((screen.getByRole('button', { name: 'Add Provider' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('activation', () => {
  it.each([
    [
      'a saved provider, with its main model',
      () => within(screen.getByTestId('provider-row-p2')).getByRole('button', { name: 'Set default' }),
      '/api/providers/p2/activate',
      'c-1',
    ],
    [
      'ChatGPT, with gpt-5.3-codex',
      () => within(screen.getByTestId('official-card-chatgpt')).getByRole('button'),
      '/api/providers/openai-official/activate',
      'gpt-5.3-codex',
    ],
    [
      "the vendor's service, with vesper-max-4-7",
      () => within(screen.getByTestId('official-card-vendor')).getByRole('button'),
      '/api/providers/official',
      'vesper-max-4-7',
    ],
  ])('%s', async (_name, control, activatePath, model) => {
    const server = fakeServer();
    await renderTab();
    const before = server.requests.length;
    fireEvent.click(control());
    await waitFor(() => expect(sent(server, 'GET', '/api/settings/user').length).toBe(1));
    const order = server.requests
      .slice(before)
      .map((request) => `${request.method} ${new URL(request.url).pathname}`)
      // The newly active card reads its sign-in status meanwhile.
      .filter((request) => !request.includes('/api/tavlo'));
    expect(order.slice(0, 4)).toEqual([
      `POST ${activatePath}`,
      'GET /api/providers',
      'PUT /api/models/current',
      'GET /api/models/current',
    ]);
    expect(sent(server, 'PUT', '/api/models/current')[0].body).toEqual({ modelId: model });
  });

  it('shows the sign-in widget on the active official card only', async () => {
    const server = fakeServer();
    server.activeId = 'openai-official';
    await renderTab();
    expect(
      await screen.findByText('Sign in with ChatGPT to use GPT models from desktop sessions.'),
    ).toBeTruthy();
    expect(screen.queryByTestId('vendor-sign-in')).toBeNull();
  });
});

describe('provider form', () => {
  const jsonEditor = () => screen.getByTestId('provider-settings-json') as HTMLTextAreaElement;
  const editorJson = () => JSON.parse(jsonEditor().value) as { env: Record<string, string> };

  async function openCreate() {
    const server = fakeServer();
    await renderTab();
    fireEvent.click(screen.getByRole('button', { name: 'Add Provider' }));
    await waitFor(() => expect(jsonEditor().value).toContain('KEEP_ME'));
    return server;
  }

  it('creates a provider: masked preview, real key written, body as the server expects', async () => {
    const server = await openCreate();
    fireEvent.click(screen.getByRole('button', { name: 'Chat API' }));
    await waitFor(() => expect(editorJson().env.HOLLIN_BASE_URL).toBe('http://127.0.0.1:3456/proxy'));
    fireEvent.click(screen.getByRole('button', { name: 'Router' }));
    await waitFor(() => expect(editorJson().env.HOLLIN_BASE_URL).toBe('https://router.example/hollin'));
    fireEvent.change(screen.getByTestId('provider-api-key'), { target: { value: 'sk-live-9' } });
    expect(editorJson().env.HOLLIN_AUTH_TOKEN).toBe('••••••••');
    expect(jsonEditor().value).not.toContain('sk-live-9');
    fireEvent.click(screen.getByRole('button', { name: 'Show API Key' }));
    expect(editorJson().env.HOLLIN_AUTH_TOKEN).toBe('sk-live-9');
    expect((screen.getByTestId('provider-api-key') as HTMLInputElement).type).toBe('text');

    fireEvent.click(screen.getByTestId('provider-save'));
    await waitFor(() => expect(screen.queryByTestId('provider-form')).toBeNull());
    expect((server.settings.env as Record<string, string>).HOLLIN_AUTH_TOKEN).toBe('sk-live-9');
    expect(server.settings.env).toMatchObject({ KEEP_ME: '1', ROUTER_REGION: 'eu' });
    expect(sent(server, 'POST', '/api/providers')[0].body).toEqual({
      presetId: 'router',
      name: 'Router',
      baseUrl: 'https://router.example/hollin',
      authStrategy: 'auth_token_empty_api_key',
      apiFormat: 'hollin',
      apiKey: 'sk-live-9',
      models: { main: 'r-main', lite: 'r-lite', pro: 'r-main', max: 'r-main' },
      modelContextWindows: { 'r-main': 200000 },
    });
  });

  it('takes a key typed into the settings editor and masks it again when the editor is left', async () => {
    await openCreate();
    fireEvent.click(screen.getByRole('button', { name: 'Router' }));
    await waitFor(() => expect(editorJson().env.HOLLIN_BASE_URL).toBe('https://router.example/hollin'));
    const edited = editorJson();
    edited.env.HOLLIN_AUTH_TOKEN = 'sk-from-json';
    fireEvent.change(jsonEditor(), { target: { value: JSON.stringify(edited, null, 2) } });
    expect((screen.getByTestId('provider-api-key') as HTMLInputElement).value).toBe('sk-from-json');
    fireEvent.blur(jsonEditor());
    expect(editorJson().env.HOLLIN_AUTH_TOKEN).toBe('••••••••');

    fireEvent.change(jsonEditor(), { target: { value: '{"env": ' } });
    expect(screen.getByRole('alert').textContent).toMatch(/^JSON syntax error: /);
    expect((screen.getByTestId('provider-save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.blur(jsonEditor());
    expect(jsonEditor().value).toBe('{"env": ');
  });

  it('switches the preset chip when a pasted base URL matches a featured preset, keeping the fields', async () => {
    await openCreate();
    fireEvent.click(screen.getByRole('button', { name: 'Custom' }));
    fireEvent.change(screen.getByTestId('provider-name'), { target: { value: 'Kept name' } });
    await waitFor(() => expect(editorJson().env).toBeDefined());
    const edited = editorJson();
    edited.env.HOLLIN_BASE_URL = 'https://router.example/hollin';
    fireEvent.change(jsonEditor(), { target: { value: JSON.stringify(edited) } });
    expect(screen.getByRole('button', { name: 'Router' }).getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByTestId('provider-name') as HTMLInputElement).value).toBe('Kept name');
    expect((screen.getByTestId('provider-base-url') as HTMLInputElement).value).toBe(
      'https://router.example/hollin',
    );
  });

  it('keeps Save disabled and the section open while a window is invalid', async () => {
    await openCreate();
    fireEvent.change(screen.getByTestId('provider-api-key'), { target: { value: 'k' } });
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' }));
    fireEvent.change(screen.getByTestId('provider-window-fallback'), { target: { value: '15999' } });
    expect(screen.getByText('Must be between 16000 and 10000000.')).toBeTruthy();
    expect((screen.getByTestId('provider-save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.getByTestId('provider-window-fallback')).toBeTruthy();
  });

  it('updates without the key when the key field is emptied, and says so when saving fails', async () => {
    const server = fakeServer();
    await renderTab();
    fireEvent.click(within(screen.getByTestId('provider-row-p1')).getByRole('button', { name: 'Edit' }));
    await waitFor(() => expect(jsonEditor().value).toContain('KEEP_ME'));
    expect((screen.getByTestId('provider-api-key') as HTMLInputElement).value).toBe('sk-stored-1234');
    fireEvent.change(screen.getByTestId('provider-api-key'), { target: { value: '' } });
    server.failures.add('PUT /api/providers/p1');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByTestId('provider-save'));
    expect(await screen.findByText('Failed to save provider: boom')).toBeTruthy();
    expect(log).toHaveBeenCalledWith('Failed to save provider:', expect.anything());
    server.failures.clear();
    fireEvent.click(screen.getByTestId('provider-save'));
    await waitFor(() => expect(screen.queryByTestId('provider-form')).toBeNull());
    const body = sent(server, 'PUT', '/api/providers/p1').at(-1)!.body as Record<string, unknown>;
    expect(body).not.toHaveProperty('apiKey');
    expect(body).toMatchObject({
      name: 'My router',
      autoCompactWindow: 64000,
      modelContextWindows: { m1: 100000 },
    });
  });

  it('asks a remote browser for the key again when the base URL moves, and sends the typed one', async () => {
    const server = fakeServer();
    server.providers = [{ ...savedProvider, apiKey: MASKED_VALUE }, second];
    await renderTab();
    fireEvent.click(within(screen.getByTestId('provider-row-p1')).getByRole('button', { name: 'Edit' }));
    await waitFor(() => expect(jsonEditor().value).toContain('KEEP_ME'));
    const save = screen.getByTestId('provider-save') as HTMLButtonElement;
    expect(screen.queryByTestId('provider-key-notice')).toBeNull();
    expect(save.disabled).toBe(false);

    fireEvent.change(screen.getByTestId('provider-base-url'), {
      target: { value: 'https://elsewhere.example/hollin' },
    });
    expect(screen.getByTestId('provider-key-notice').textContent).toBe(
      'The saved key is only sent to the address it was saved for: enter it again for the new base URL.',
    );
    expect(save.disabled).toBe(true);

    fireEvent.change(screen.getByTestId('provider-api-key'), { target: { value: 'sk-typed-again' } });
    expect(screen.queryByTestId('provider-key-notice')).toBeNull();
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByTestId('provider-form')).toBeNull());
    expect(sent(server, 'PUT', '/api/providers/p1').at(-1)!.body).toMatchObject({
      baseUrl: 'https://elsewhere.example/hollin',
      apiKey: 'sk-typed-again',
    });
  });
});

describe('official sign-in', () => {
  it('opens the authorize address in a new tab and polls until signed in', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const server = fakeServer();
    server.activeId = null;
    let signedIn = false;
    stubFetch((_method, path) => {
      if (path === '/api/providers') return jsonResponse(200, { providers: [], activeId: null });
      if (path === '/api/providers/presets') return jsonResponse(200, { presets: PRESETS });
      if (path === '/api/tavlo-oauth/start')
        return jsonResponse(200, { authorizeUrl: 'https://auth.example/authorize?x=1' });
      if (path === '/api/tavlo-oauth')
        return jsonResponse(
          200,
          signedIn ? { loggedIn: true, subscriptionType: 'max' } : { loggedIn: false },
        );
      return jsonResponse(200, { loggedIn: false });
    });
    const opened = { opener: {} as unknown };
    const open = vi.spyOn(window, 'open').mockReturnValue(opened as Window);
    render(<ProvidersTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in to Vesper' }));
    await waitFor(() => expect(open).toHaveBeenCalledWith('https://auth.example/authorize?x=1', '_blank'));
    expect(opened.opener).toBeNull();
    expect(useVendorSignInStore.getState().isPolling).toBe(true);
    signedIn = true;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(await screen.findByText('✓ Signed in (Vesper MAX)')).toBeTruthy();
    expect(useVendorSignInStore.getState().isPolling).toBe(false);
  });

  it('offers the link to copy when the browser cannot be opened', async () => {
    const server = fakeServer();
    server.activeId = 'openai-official';
    stubFetch((_method, path) => {
      if (path === '/api/providers') return jsonResponse(200, { providers: [], activeId: 'openai-official' });
      if (path === '/api/tavlo-openai-oauth/start')
        return jsonResponse(200, { authorizeUrl: 'https://auth.example/a' });
      return jsonResponse(200, { loggedIn: false, presets: [] });
    });
    vi.spyOn(window, 'open').mockReturnValue(null);
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    render(<ProvidersTab />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with ChatGPT' }));
    expect(
      await screen.findByText(
        'ChatGPT OAuth error: Unable to open browser. Copy the authorization link and open it manually.',
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy authorization link' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('https://auth.example/a'));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Copy authorization link' })).toBeNull());
    expect(useChatgptSignInStore.getState().isPolling).toBe(true);
    useChatgptSignInStore.getState().stopPolling();
  });

  it.each([
    ['http://127.0.0.1:4567', 4567],
    ['http://127.0.0.1', 'Cannot determine server port from baseUrl: http://127.0.0.1'],
    ['not a url', 'Cannot determine server port from baseUrl: not a url'],
  ])('server port of %s', async (base, expected) => {
    const { serverPortOf } = await import('./signInStores');
    if (typeof expected === 'number') expect(serverPortOf(base)).toBe(expected);
    else expect(() => serverPortOf(base)).toThrow(expected);
  });
});
