// Saved providers, which one is active, the preset list and the last test
// result of each provider. The agent server owns all of it; this store reads
// it back after every change.
import { create } from 'zustand';
import { apiClient } from '../../api/client';
import { useSettingsStore } from '../settingsStore';
import { DEFAULT_CHATGPT_MODEL, DEFAULT_VENDOR_MODEL } from './builtInModels';
import {
  OPENAI_OFFICIAL_ID,
  type ProviderPreset,
  type ProviderRecord,
  type TestResult,
} from './providerTypes';

export interface ProviderTestState {
  loading: boolean;
  result: TestResult | null;
}

interface ProviderState {
  providers: ProviderRecord[];
  /** null: the vendor's own service; "openai-official": ChatGPT. */
  activeId: string | null;
  hasLoadedProviders: boolean;
  presets: ProviderPreset[];
  isLoading: boolean;
  isPresetsLoading: boolean;
  error: string | null;
  /** Per provider id: the running or last test from the list. */
  tests: Record<string, ProviderTestState>;

  fetchProviders: () => Promise<void>;
  fetchPresets: () => Promise<void>;
  createProvider: (body: Record<string, unknown>) => Promise<ProviderRecord>;
  updateProvider: (id: string, body: Record<string, unknown>) => Promise<ProviderRecord>;
  deleteProvider: (id: string) => Promise<void>;
  /** A saved provider or ChatGPT ("openai-official") becomes the default, with its model. */
  activateProvider: (id: string) => Promise<void>;
  /** The vendor's own service becomes the default, with its default model. */
  activateOfficial: () => Promise<void>;
  /** Tests a saved provider with its stored settings (no body) or the edit form's values. */
  testProvider: (id: string, body?: Record<string, unknown>) => Promise<TestResult>;
  /** Tests a configuration that has not been saved. */
  testConfig: (body: Record<string, unknown>) => Promise<TestResult>;
}

const providerPath = (id: string) => `/api/providers/${encodeURIComponent(id)}`;
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export const useProviderStore = create<ProviderState>((set, get) => {
  /** Activation: tell the server, read the list back, switch the current model, reload every setting. */
  async function activate(request: () => Promise<unknown>, modelFor: () => string): Promise<void> {
    await request();
    await get().fetchProviders();
    const settings = useSettingsStore.getState();
    await settings.setModel(modelFor());
    await settings.fetchAll();
  }

  return {
    providers: [],
    activeId: null,
    hasLoadedProviders: false,
    presets: [],
    isLoading: false,
    isPresetsLoading: false,
    error: null,
    tests: {},

    fetchProviders: async () => {
      set({ isLoading: true, error: null });
      try {
        const result = await apiClient.get<{ providers?: unknown; activeId?: unknown }>('/api/providers');
        set({
          providers: Array.isArray(result?.providers) ? (result.providers as ProviderRecord[]) : [],
          activeId: typeof result?.activeId === 'string' ? result.activeId : null,
          hasLoadedProviders: true,
          isLoading: false,
        });
      } catch (error) {
        set({ isLoading: false, error: messageOf(error) });
      }
    },

    fetchPresets: async () => {
      set({ isPresetsLoading: true });
      try {
        const result = await apiClient.get<{ presets?: unknown }>('/api/providers/presets');
        set({
          presets: Array.isArray(result?.presets) ? (result.presets as ProviderPreset[]) : [],
          isPresetsLoading: false,
        });
      } catch (error) {
        set({ isPresetsLoading: false, error: messageOf(error) });
      }
    },

    createProvider: async (body) => {
      const result = await apiClient.post<{ provider: ProviderRecord }>('/api/providers', body);
      await get().fetchProviders();
      return result.provider;
    },

    updateProvider: async (id, body) => {
      const result = await apiClient.put<{ provider: ProviderRecord }>(providerPath(id), body);
      await get().fetchProviders();
      return result.provider;
    },

    deleteProvider: async (id) => {
      try {
        await apiClient.delete(providerPath(id));
        set((state) => {
          const tests = { ...state.tests };
          delete tests[id];
          return { tests };
        });
      } finally {
        // Whatever the answer, the list shows what the server now holds.
        await get().fetchProviders();
      }
    },

    activateProvider: (id) =>
      activate(
        () => apiClient.post(`${providerPath(id)}/activate`),
        () =>
          id === OPENAI_OFFICIAL_ID
            ? DEFAULT_CHATGPT_MODEL
            : (get().providers.find((provider) => provider.id === id)?.models.main ?? DEFAULT_VENDOR_MODEL),
      ),

    activateOfficial: () =>
      activate(
        () => apiClient.post('/api/providers/official'),
        () => DEFAULT_VENDOR_MODEL,
      ),

    testProvider: async (id, body) => {
      const send = () => runTest(() => apiClient.post(`${providerPath(id)}/test`, body));
      // The form's test of an edited provider reports in the form, not in the list row.
      if (body) return send();
      const setRow = (row: ProviderTestState) => set((state) => ({ tests: { ...state.tests, [id]: row } }));
      setRow({ loading: true, result: get().tests[id]?.result ?? null });
      const result = await send();
      setRow({ loading: false, result });
      return result;
    },

    testConfig: (body) => runTest(() => apiClient.post('/api/providers/test', body)),
  };
});

/** A test that could not be sent or answered still yields a result: a failed connectivity line. */
async function runTest(send: () => Promise<unknown>): Promise<TestResult> {
  try {
    const answer = (await send()) as { result?: TestResult } | null;
    if (answer?.result?.connectivity) return answer.result;
  } catch {
    // Reported below as a failed request; the client has already logged the cause.
  }
  return { connectivity: { success: false, latencyMs: 0 } };
}
