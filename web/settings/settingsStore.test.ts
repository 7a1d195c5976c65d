import { beforeEach, describe, expect, it } from 'vitest';
import { setBaseUrl } from '../api/client';
import { jsonResponse, stubDesktop, stubFetch, type RecordedRequest } from '../test/fetchStub';
import { useSettingsStore } from './settingsStore';
import { normalizeDesktopTerminal, normalizeNetwork, normalizeUpdateProxy } from './userSettings';

const initial = useSettingsStore.getState();

beforeEach(() => {
  useSettingsStore.setState(initial, true);
  setBaseUrl('http://127.0.0.1:4100');
});

const settingsPuts = (requests: RecordedRequest[]) =>
  requests.filter((request) => request.method === 'PUT' && request.url.endsWith('/api/settings/user'));

function serverWith(user: Record<string, unknown>) {
  return stubFetch((method, path) => {
    if (method !== 'GET') return jsonResponse(200, {});
    switch (path) {
      case '/api/permissions/mode':
        return jsonResponse(200, { mode: 'acceptEdits' });
      case '/api/models':
        return jsonResponse(200, { models: [{ id: 'm1' }], provider: { name: 'Acme' } });
      case '/api/models/current':
        return jsonResponse(200, { model: { id: 'm1' } });
      case '/api/effort':
        return jsonResponse(200, { level: 'high' });
      case '/api/settings/user':
        return jsonResponse(200, user);
      case '/api/h5-access':
        return jsonResponse(404, { message: 'no h5' });
      default:
        return jsonResponse(404, {});
    }
  });
}

describe('loading all settings', () => {
  it('normalises what the server stores and applies its theme', async () => {
    serverWith({
      theme: 'dark',
      alwaysThinkingEnabled: 'yes',
      desktopNotificationsEnabled: 'true',
      desktopTerminal: { startupShell: 'zsh', customShellPath: 5 },
      network: { aiRequestTimeoutMs: 1000, proxy: { mode: 'socks', url: ' http://p ' } },
      updateProxy: { mode: 'other', url: ' x ' },
    });
    await useSettingsStore.getState().fetchAll();
    const state = useSettingsStore.getState();
    expect(state).toMatchObject({
      permissionMode: 'acceptEdits',
      availableModels: [{ id: 'm1' }],
      activeProviderName: 'Acme',
      currentModel: { id: 'm1' },
      effortLevel: 'high',
      theme: 'dark',
      thinkingEnabled: true,
      skipWebFetchPreflight: true,
      desktopNotificationsEnabled: false,
      desktopTerminal: { startupShell: 'system', customShellPath: '' },
      network: { aiRequestTimeoutMs: 5000, proxy: { mode: 'system', url: 'http://p' } },
      updateProxy: { mode: 'system', url: 'x' },
      responseLanguage: 'chinese',
      h5Access: { enabled: false, tokenPreview: null, allowedOrigins: [], publicBaseUrl: null },
      h5AccessError: null,
      isLoading: false,
      error: null,
    });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    // Kept locally too, so the next start paints it before the server answers.
    expect(localStorage.getItem('tavlo-theme')).toBe('dark');
  });

  it('reads an invalid server theme as system', async () => {
    serverWith({ theme: 'neon' });
    await useSettingsStore.getState().fetchAll();
    expect(useSettingsStore.getState().theme).toBe('system');
  });

  it('keeps the error and re-throws when a read fails', async () => {
    stubFetch(() => jsonResponse(500, { message: 'settings file corrupt' }));
    await expect(useSettingsStore.getState().fetchAll()).rejects.toThrow('settings file corrupt');
    expect(useSettingsStore.getState()).toMatchObject({ error: 'settings file corrupt', isLoading: false });
  });
});

describe('normalising composite settings', () => {
  it.each([
    [{ aiRequestTimeoutMs: 1000 }, 5000],
    [{ aiRequestTimeoutMs: 9_999_999 }, 600000],
    [{ aiRequestTimeoutMs: 30000.6 }, 30001],
    [{ aiRequestTimeoutMs: Number.POSITIVE_INFINITY }, 120000],
    [{ aiRequestTimeoutMs: 'soon' }, 120000],
    [null, 120000],
  ])('network %j → %j ms', (input, expected) =>
    expect(normalizeNetwork(input).aiRequestTimeoutMs).toBe(expected),
  );

  it('reads unknown shells and proxy modes as system', () => {
    expect(normalizeDesktopTerminal({ startupShell: 'fish' }).startupShell).toBe('system');
    expect(normalizeDesktopTerminal({ startupShell: 'custom', customShellPath: '/bin/zsh' })).toEqual({
      startupShell: 'custom',
      customShellPath: '/bin/zsh',
    });
    expect(normalizeUpdateProxy({ mode: 'MANUAL' }).mode).toBe('system');
    expect(normalizeUpdateProxy({ mode: 'manual', url: ' u ' })).toEqual({ mode: 'manual', url: 'u' });
  });
});

describe('optimistic setters', () => {
  it('restore the previous value quietly when the write fails', async () => {
    stubFetch(() => jsonResponse(500, { message: 'nope' }));
    await expect(useSettingsStore.getState().setEffort('max')).resolves.toBeUndefined();
    expect(useSettingsStore.getState().effortLevel).toBe('medium');
  });

  it('restore and re-throw for network settings', async () => {
    stubFetch(() => jsonResponse(500, { message: 'nope' }));
    const before = useSettingsStore.getState().network;
    await expect(
      useSettingsStore
        .getState()
        .setNetwork({ aiRequestTimeoutMs: 9000, proxy: { mode: 'manual', url: 'x' } }),
    ).rejects.toThrow('nope');
    expect(useSettingsStore.getState().network).toEqual(before);
  });

  it('cycles the four themes through the server, from an unknown one to white', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, {}));
    useSettingsStore.setState({ theme: 'dark' });
    await useSettingsStore.getState().toggleTheme();
    expect(useSettingsStore.getState().theme).toBe('system');
    useSettingsStore.setState({ theme: 'blue' as never });
    await useSettingsStore.getState().toggleTheme();
    expect(useSettingsStore.getState().theme).toBe('white');
    expect(document.documentElement.getAttribute('data-theme')).toBe('white');
    expect(localStorage.getItem('tavlo-theme')).toBe('white');
    expect(settingsPuts(requests).map((request) => request.body)).toEqual([
      { theme: 'system' },
      { theme: 'white' },
    ]);
  });

  it('re-applies the old theme when saving a theme fails', async () => {
    useSettingsStore.setState({ theme: 'white' });
    stubFetch(() => jsonResponse(500, {}));
    await useSettingsStore.getState().setTheme('dark');
    expect(useSettingsStore.getState().theme).toBe('white');
    expect(document.documentElement.getAttribute('data-theme')).toBe('white');
  });

  it('sends no language key for the empty response language', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, {}));
    await useSettingsStore.getState().setResponseLanguage('');
    await useSettingsStore.getState().setResponseLanguage('english');
    expect(settingsPuts(requests).map((request) => request.body)).toEqual([{}, { language: 'english' }]);
  });
});

describe('the notification setting chain', () => {
  it('sends rapid toggles in order and skips writes the store no longer holds', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, {}));
    const { setDesktopNotificationsEnabled } = useSettingsStore.getState();
    await Promise.all([setDesktopNotificationsEnabled(true), setDesktopNotificationsEnabled(false)]);
    expect(settingsPuts(requests).map((request) => request.body)).toEqual([
      { desktopNotificationsEnabled: false },
    ]);
    expect(useSettingsStore.getState().desktopNotificationsEnabled).toBe(false);
  });

  it('writes each state that is still current when its turn comes', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { requests } = stubFetch(async () => {
      await gate;
      return jsonResponse(200, {});
    });
    const { setDesktopNotificationsEnabled } = useSettingsStore.getState();
    const first = setDesktopNotificationsEnabled(true);
    await Promise.resolve();
    await Promise.resolve();
    const second = setDesktopNotificationsEnabled(false);
    release();
    await Promise.all([first, second]);
    expect(settingsPuts(requests).map((request) => request.body)).toEqual([
      { desktopNotificationsEnabled: true },
      { desktopNotificationsEnabled: false },
    ]);
  });

  it('restores the old value when the write fails', async () => {
    stubFetch(() => jsonResponse(500, {}));
    await useSettingsStore.getState().setDesktopNotificationsEnabled(true);
    expect(useSettingsStore.getState().desktopNotificationsEnabled).toBe(false);
  });
});

describe('app mode', () => {
  const record = {
    mode: 'default',
    portableDir: null,
    defaultPortableDir: '/opt/zelvo/data',
    activeConfigDir: '/home/u/.config/com.tavlo.desktop',
    configDirSource: 'system',
  };

  it('switches to portable at once and marks a restart as needed', async () => {
    const { calls } = stubDesktop({ get_app_mode: () => record, set_app_mode: () => null });
    await useSettingsStore.getState().fetchAppMode();
    await useSettingsStore.getState().setAppMode('portable');
    expect(calls.at(-1)).toEqual({
      cmd: 'set_app_mode',
      args: { mode: 'portable', portableDir: '/opt/zelvo/data' },
    });
    expect(useSettingsStore.getState()).toMatchObject({
      appMode: {
        mode: 'portable',
        portableDir: '/opt/zelvo/data',
        activeConfigDir: '/opt/zelvo/data',
        configDirSource: 'portable',
      },
      appModeRequiresRestart: true,
    });
  });

  it('restores the previous record when the shell refuses', async () => {
    stubDesktop({
      get_app_mode: () => record,
      set_app_mode: () => {
        throw 'portable config directory is unavailable';
      },
    });
    await useSettingsStore.getState().fetchAppMode();
    await expect(useSettingsStore.getState().setAppMode('portable', '/mnt/usb')).rejects.toThrow(
      'portable config directory is unavailable',
    );
    expect(useSettingsStore.getState()).toMatchObject({ appMode: record, appModeRequiresRestart: false });
  });

  it('does nothing outside the shell', async () => {
    await useSettingsStore.getState().setAppMode('portable', '/x');
    expect(useSettingsStore.getState().appMode.mode).toBe('default');
  });
});
