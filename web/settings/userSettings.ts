// Normalisers for the server-backed user settings: whatever the server or the user hands us,
// the store only ever holds these shapes.

export type StartupShell = 'system' | 'pwsh' | 'powershell' | 'cmd' | 'custom';
export interface DesktopTerminalSettings {
  startupShell: StartupShell;
  customShellPath: string;
}

export type WebSearchMode = string;
export interface WebSearchSettings {
  mode: WebSearchMode;
  tavilyApiKey: string;
  braveApiKey: string;
}

export interface ProxySettings {
  mode: 'system' | 'manual';
  url: string;
}

export interface NetworkSettings {
  aiRequestTimeoutMs: number;
  proxy: ProxySettings;
}

export interface H5AccessSettings {
  enabled: boolean;
  tokenPreview: string | null;
  allowedOrigins: string[];
  publicBaseUrl: string | null;
}

const STARTUP_SHELLS: StartupShell[] = ['system', 'pwsh', 'powershell', 'cmd', 'custom'];
export const DEFAULT_AI_REQUEST_TIMEOUT_MS = 120000;
const MIN_AI_REQUEST_TIMEOUT_MS = 5000;
const MAX_AI_REQUEST_TIMEOUT_MS = 600000;

const record = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export function normalizeDesktopTerminal(value: unknown): DesktopTerminalSettings {
  const { startupShell, customShellPath } = record(value);
  return {
    startupShell: STARTUP_SHELLS.includes(startupShell as StartupShell)
      ? (startupShell as StartupShell)
      : 'system',
    customShellPath: typeof customShellPath === 'string' ? customShellPath : '',
  };
}

export function normalizeWebSearch(value: unknown): WebSearchSettings {
  const { mode, tavilyApiKey, braveApiKey } = record(value);
  return {
    mode: typeof mode === 'string' && mode !== '' ? mode : 'auto',
    tavilyApiKey: typeof tavilyApiKey === 'string' ? tavilyApiKey : '',
    braveApiKey: typeof braveApiKey === 'string' ? braveApiKey : '',
  };
}

function normalizeProxy(value: unknown): ProxySettings {
  const { mode, url } = record(value);
  return { mode: mode === 'manual' ? 'manual' : 'system', url: typeof url === 'string' ? url.trim() : '' };
}

export const normalizeUpdateProxy = normalizeProxy;

export function normalizeNetwork(value: unknown): NetworkSettings {
  const { aiRequestTimeoutMs, proxy } = record(value);
  const timeout = typeof aiRequestTimeoutMs === 'number' ? aiRequestTimeoutMs : Number(aiRequestTimeoutMs);
  return {
    aiRequestTimeoutMs: Number.isFinite(timeout)
      ? Math.min(MAX_AI_REQUEST_TIMEOUT_MS, Math.max(MIN_AI_REQUEST_TIMEOUT_MS, Math.round(timeout)))
      : DEFAULT_AI_REQUEST_TIMEOUT_MS,
    proxy: normalizeProxy(proxy),
  };
}

export function normalizeH5Access(value: unknown): H5AccessSettings {
  const { enabled, tokenPreview, allowedOrigins, publicBaseUrl } = record(value);
  return {
    enabled: enabled === true,
    tokenPreview: typeof tokenPreview === 'string' ? tokenPreview : null,
    allowedOrigins: Array.isArray(allowedOrigins)
      ? allowedOrigins.filter((origin): origin is string => typeof origin === 'string')
      : [],
    publicBaseUrl: typeof publicBaseUrl === 'string' ? publicBaseUrl : null,
  };
}

export const DEFAULT_H5_ACCESS: H5AccessSettings = normalizeH5Access(null);
