// H5 access operations over the settings store. The full token they return is
// for the caller's memory only: it is never stored, logged or put in an error.
import { apiClient } from '../../api/client';
import { useSettingsStore, type H5AccessDiagnostics } from '../settingsStore';
import { normalizeH5Access } from '../userSettings';

const H5_PATH = '/api/h5-access';

async function refreshDiagnostics(): Promise<void> {
  try {
    const result = await apiClient.get<{ diagnostics?: unknown }>(H5_PATH);
    useSettingsStore.setState({ h5AccessDiagnostics: (result?.diagnostics as H5AccessDiagnostics) ?? null });
  } catch {
    // The diagnostics stay as they were; the action itself succeeded.
  }
}

async function h5Action(send: () => Promise<unknown>, fallback: string): Promise<string | null> {
  useSettingsStore.setState({ h5AccessError: null });
  try {
    const result = (await send()) as { settings?: unknown; token?: unknown } | undefined;
    useSettingsStore.setState({ h5Access: normalizeH5Access(result?.settings) });
    await refreshDiagnostics();
    return typeof result?.token === 'string' ? result.token : null;
  } catch (error) {
    useSettingsStore.setState({
      h5AccessError: error instanceof Error && error.message ? error.message : fallback,
    });
    throw error;
  }
}

export const enableH5Access = () =>
  h5Action(() => apiClient.post(`${H5_PATH}/enable`), 'Failed to enable H5 access.');

export const disableH5Access = () =>
  h5Action(() => apiClient.post(`${H5_PATH}/disable`), 'Failed to disable H5 access.').then(() => undefined);

export const regenerateH5AccessToken = () =>
  h5Action(() => apiClient.post(`${H5_PATH}/regenerate`), 'Failed to regenerate the H5 token.');

export const updateH5AccessSettings = (publicBaseUrl: string | null) =>
  h5Action(() => apiClient.put(H5_PATH, { publicBaseUrl }), 'Failed to update H5 access settings.').then(
    () => undefined,
  );

export interface H5Diagnostics {
  storedHostStaleness: string | null;
  storedPublicBaseUrl: string | null;
  suggestedHost: string | null;
  lanAddresses: string[];
}

export function readDiagnostics(raw: H5AccessDiagnostics): H5Diagnostics {
  const value = raw ?? {};
  const text = (field: unknown) => (typeof field === 'string' && field !== '' ? field : null);
  return {
    storedHostStaleness: text(value.storedHostStaleness),
    storedPublicBaseUrl: text(value.storedPublicBaseUrl),
    suggestedHost: text(value.suggestedHost),
    lanAddresses: Array.isArray(value.lanAddresses)
      ? value.lanAddresses.filter((item): item is string => typeof item === 'string')
      : [],
  };
}
