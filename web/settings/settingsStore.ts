import { create } from 'zustand';
import { apiClient } from '../api/client';
import { invoke, isDesktopRuntime, relaunchApp } from '../api/desktop';
import { ApiError } from '../api/errors';
import { markDocumentLanguage, readStoredLocale, storeLocale, type Locale } from '../i18n/locale';
import { applyTheme, isTheme, nextTheme, readStoredTheme, storeTheme, type Theme } from '../state/theme';
import { applyZoom, normalizeZoom, readStoredZoom } from '../state/zoom';
import {
  DEFAULT_AI_REQUEST_TIMEOUT_MS,
  DEFAULT_H5_ACCESS,
  normalizeDesktopTerminal,
  normalizeH5Access,
  normalizeNetwork,
  normalizeUpdateProxy,
  normalizeWebSearch,
  type DesktopTerminalSettings,
  type H5AccessSettings,
  type NetworkSettings,
  type ProxySettings,
  type WebSearchSettings,
} from './userSettings';

export type EffortLevel = 'low' | 'medium' | 'high' | 'max';

export interface ModelEntry {
  id: string;
  name?: string;
  [field: string]: unknown;
}

export interface AppModeRecord {
  mode: 'default' | 'portable';
  portableDir: string | null;
  defaultPortableDir: string | null;
  activeConfigDir: string | null;
  configDirSource: 'system' | 'portable' | 'environment';
}

export type H5AccessDiagnostics = Record<string, unknown> | null;

interface SettingsValues {
  permissionMode: string;
  currentModel: ModelEntry | null;
  effortLevel: EffortLevel;
  thinkingEnabled: boolean;
  availableModels: ModelEntry[];
  activeProviderName: string | null;
  locale: Locale;
  theme: Theme;
  skipWebFetchPreflight: boolean;
  desktopNotificationsEnabled: boolean;
  desktopTerminal: DesktopTerminalSettings;
  webSearch: WebSearchSettings;
  updateProxy: ProxySettings;
  network: NetworkSettings;
  h5Access: H5AccessSettings;
  h5AccessDiagnostics: H5AccessDiagnostics;
  h5AccessError: string | null;
  responseLanguage: string;
  /** "Don't ask again" was chosen on the automatic cloud sign-in offer. */
  signInPromptDismissed: boolean;
  uiZoom: number;
  isLoading: boolean;
  error: string | null;
  appMode: AppModeRecord;
  appModeRequiresRestart: boolean;
}

interface SettingsActions {
  fetchAll: () => Promise<void>;
  fetchH5Access: () => Promise<void>;
  setEffort: (level: EffortLevel) => Promise<void>;
  setThinkingEnabled: (enabled: boolean) => Promise<void>;
  setTheme: (theme: Theme) => Promise<void>;
  toggleTheme: () => Promise<void>;
  setSkipWebFetchPreflight: (skip: boolean) => Promise<void>;
  setWebSearch: (webSearch: WebSearchSettings) => Promise<void>;
  setResponseLanguage: (language: string) => Promise<void>;
  dismissSignInPrompt: () => Promise<void>;
  setPermissionMode: (mode: string) => Promise<void>;
  setDesktopTerminal: (value: DesktopTerminalSettings) => Promise<void>;
  setUpdateProxy: (value: ProxySettings) => Promise<void>;
  setNetwork: (value: NetworkSettings) => Promise<void>;
  setDesktopNotificationsEnabled: (enabled: boolean) => Promise<void>;
  setModel: (modelId: string) => Promise<void>;
  setLocale: (locale: Locale) => void;
  setUiZoom: (factor: number) => Promise<void>;
  fetchAppMode: () => Promise<void>;
  setAppMode: (mode: AppModeRecord['mode'], dir?: string | null) => Promise<void>;
}

export type SettingsState = SettingsValues & SettingsActions;

const USER_SETTINGS_PATH = '/api/settings/user';
const EFFORT_LEVELS: EffortLevel[] = ['low', 'medium', 'high', 'max'];

const DEFAULT_APP_MODE: AppModeRecord = {
  mode: 'default',
  portableDir: null,
  defaultPortableDir: null,
  activeConfigDir: null,
  configDirSource: 'system',
};

function initialValues(): SettingsValues {
  return {
    permissionMode: 'default',
    currentModel: null,
    effortLevel: 'medium',
    thinkingEnabled: true,
    availableModels: [],
    activeProviderName: null,
    locale: readStoredLocale(),
    theme: readStoredTheme(),
    skipWebFetchPreflight: true,
    desktopNotificationsEnabled: false,
    desktopTerminal: normalizeDesktopTerminal(null),
    webSearch: normalizeWebSearch(null),
    updateProxy: normalizeUpdateProxy(null),
    network: { aiRequestTimeoutMs: DEFAULT_AI_REQUEST_TIMEOUT_MS, proxy: { mode: 'system', url: '' } },
    h5Access: DEFAULT_H5_ACCESS,
    h5AccessDiagnostics: null,
    h5AccessError: null,
    responseLanguage: 'chinese',
    signInPromptDismissed: false,
    uiZoom: readStoredZoom(),
    isLoading: false,
    error: null,
    appMode: DEFAULT_APP_MODE,
    appModeRequiresRestart: false,
  };
}

const putUserSettings = (partial: Record<string, unknown>) => apiClient.put(USER_SETTINGS_PATH, partial);

/**
 * Paints the page in a theme and keeps it in local storage, so the next start
 * paints the same before the server answers. The store's `theme` is the choice.
 */
function showTheme(theme: Theme): void {
  applyTheme(theme);
  storeTheme(theme);
}

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

/** Pending notification-setting writes run one after another, in the order they were asked. */
let notificationWriteChain: Promise<void> = Promise.resolve();

export const useSettingsStore = create<SettingsState>((set, get) => {
  /** Sets the store first, sends, and quietly restores the previous value when the write fails. */
  async function optimistic<K extends keyof SettingsValues>(
    key: K,
    value: SettingsValues[K],
    send: () => Promise<unknown>,
    options: { rethrow?: boolean; onRestore?: (previous: SettingsValues[K]) => void } = {},
  ): Promise<void> {
    const previous = get()[key];
    set({ [key]: value } as unknown as Pick<SettingsValues, K>);
    try {
      await send();
    } catch (error) {
      set({ [key]: previous } as unknown as Pick<SettingsValues, K>);
      options.onRestore?.(previous);
      if (options.rethrow) throw error;
    }
  }

  return {
    ...initialValues(),

    fetchAll: async () => {
      set({ isLoading: true, error: null });
      try {
        const [mode, models, current, effort, user] = await Promise.all([
          apiClient.get<{ mode?: unknown }>('/api/permissions/mode'),
          apiClient.get<{ models?: unknown; provider?: { name?: unknown } | null }>('/api/models'),
          apiClient.get<{ model?: ModelEntry }>('/api/models/current'),
          apiClient.get<{ level?: unknown }>('/api/effort'),
          apiClient.get<Record<string, unknown>>(USER_SETTINGS_PATH),
          get().fetchH5Access(),
        ]);
        const settings = user ?? {};
        const theme = isTheme(settings.theme) ? settings.theme : 'system';
        showTheme(theme);
        set({
          permissionMode: typeof mode?.mode === 'string' ? mode.mode : 'default',
          availableModels: Array.isArray(models?.models) ? (models.models as ModelEntry[]) : [],
          activeProviderName: typeof models?.provider?.name === 'string' ? models.provider.name : null,
          currentModel: current?.model ?? null,
          effortLevel: EFFORT_LEVELS.includes(effort?.level as EffortLevel)
            ? (effort.level as EffortLevel)
            : 'medium',
          theme,
          thinkingEnabled: settings.alwaysThinkingEnabled !== false,
          skipWebFetchPreflight: settings.skipWebFetchPreflight !== false,
          desktopNotificationsEnabled: settings.desktopNotificationsEnabled === true,
          desktopTerminal: normalizeDesktopTerminal(settings.desktopTerminal),
          webSearch: normalizeWebSearch(settings.webSearch),
          updateProxy: normalizeUpdateProxy(settings.updateProxy),
          network: normalizeNetwork(settings.network),
          responseLanguage: typeof settings.language === 'string' ? settings.language : 'chinese',
          signInPromptDismissed: settings.cloudSignInPromptDismissed === true,
          isLoading: false,
        });
      } catch (error) {
        set({ isLoading: false, error: messageOf(error, 'Failed to load desktop settings') });
        throw error;
      }
    },

    fetchH5Access: async () => {
      try {
        const result = await apiClient.get<{ settings?: unknown; diagnostics?: unknown }>('/api/h5-access');
        set({
          h5Access: normalizeH5Access(result?.settings),
          h5AccessDiagnostics: (result?.diagnostics as H5AccessDiagnostics) ?? null,
          h5AccessError: null,
        });
      } catch (error) {
        if (error instanceof ApiError && (error.status === 404 || error.status === 405)) {
          set({ h5Access: DEFAULT_H5_ACCESS, h5AccessDiagnostics: null, h5AccessError: null });
          return;
        }
        set({
          h5AccessDiagnostics: null,
          h5AccessError: messageOf(error, 'Failed to load H5 access settings.'),
        });
      }
    },

    setEffort: (level) => optimistic('effortLevel', level, () => apiClient.put('/api/effort', { level })),
    setThinkingEnabled: (enabled) =>
      optimistic('thinkingEnabled', enabled, () => putUserSettings({ alwaysThinkingEnabled: enabled })),
    setTheme: async (theme) => {
      const previous = get().theme;
      showTheme(theme);
      await optimistic('theme', theme, () => putUserSettings({ theme }), {
        onRestore: () => showTheme(previous),
      });
    },
    toggleTheme: () => get().setTheme(nextTheme(get().theme)),
    setSkipWebFetchPreflight: (skip) =>
      optimistic('skipWebFetchPreflight', skip, () => putUserSettings({ skipWebFetchPreflight: skip })),
    setWebSearch: (webSearch) => {
      const normalized = normalizeWebSearch(webSearch);
      return optimistic('webSearch', normalized, () => putUserSettings({ webSearch: normalized }));
    },
    setResponseLanguage: (language) =>
      optimistic('responseLanguage', language, () => putUserSettings(language === '' ? {} : { language })),
    dismissSignInPrompt: () =>
      optimistic('signInPromptDismissed', true, () => putUserSettings({ cloudSignInPromptDismissed: true })),
    setPermissionMode: (mode) =>
      optimistic('permissionMode', mode, () => apiClient.put('/api/permissions/mode', { mode })),

    setDesktopTerminal: (value) => {
      const normalized = normalizeDesktopTerminal(value);
      return optimistic(
        'desktopTerminal',
        normalized,
        () => putUserSettings({ desktopTerminal: normalized }),
        {
          rethrow: true,
        },
      );
    },
    setUpdateProxy: (value) => {
      const normalized = normalizeUpdateProxy(value);
      return optimistic('updateProxy', normalized, () => putUserSettings({ updateProxy: normalized }), {
        rethrow: true,
      });
    },
    setNetwork: (value) => {
      const normalized = normalizeNetwork(value);
      return optimistic('network', normalized, () => putUserSettings({ network: normalized }), {
        rethrow: true,
      });
    },

    setDesktopNotificationsEnabled: (enabled) => {
      const previous = get().desktopNotificationsEnabled;
      set({ desktopNotificationsEnabled: enabled });
      const write = async () => {
        // A newer toggle has superseded this one: its own write will carry the final state.
        if (get().desktopNotificationsEnabled !== enabled) return;
        try {
          await putUserSettings({ desktopNotificationsEnabled: enabled });
        } catch {
          if (get().desktopNotificationsEnabled === enabled) set({ desktopNotificationsEnabled: previous });
        }
      };
      notificationWriteChain = notificationWriteChain.then(write);
      return notificationWriteChain;
    },

    setModel: async (modelId) => {
      await apiClient.put('/api/models/current', { modelId });
      const current = await apiClient.get<{ model?: ModelEntry }>('/api/models/current');
      set({ currentModel: current?.model ?? null });
    },

    setLocale: (locale) => {
      storeLocale(locale);
      markDocumentLanguage(locale);
      set({ locale });
    },

    setUiZoom: async (factor) => {
      const normalized = normalizeZoom(factor);
      set({ uiZoom: normalized });
      await applyZoom(normalized, true);
    },

    fetchAppMode: async () => {
      if (!isDesktopRuntime()) return;
      try {
        set({ appMode: await invoke<AppModeRecord>('get_app_mode') });
      } catch {
        // The shell's record stays unknown; the defaults remain.
      }
    },

    setAppMode: async (mode, dir = null) => {
      if (!isDesktopRuntime()) return;
      const previous = get().appMode;
      const portableDir =
        mode === 'portable' ? (dir ?? previous.defaultPortableDir ?? previous.portableDir) : null;
      set({
        appMode: {
          ...previous,
          mode,
          portableDir,
          activeConfigDir: mode === 'portable' ? portableDir : null,
          configDirSource: mode === 'portable' ? 'portable' : 'system',
        },
        appModeRequiresRestart: true,
      });
      try {
        await invoke('set_app_mode', { mode, portableDir });
      } catch (error) {
        set({ appMode: previous, appModeRequiresRestart: false });
        throw error;
      }
    },
  };
});

/** Stops the sidecars through the shell, then relaunches so a new app mode takes effect. */
export async function restartForAppMode(): Promise<void> {
  await invoke('prepare_for_app_mode_restart');
  await relaunchApp();
}
