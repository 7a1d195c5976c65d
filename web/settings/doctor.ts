import { apiClient } from '../api/client';
import { errorMessage } from '../api/errors';

/** The front end's own keys that a repair may clear; never chat history or configuration. */
export const DOCTOR_LOCAL_KEYS = [
  'tavlo-open-tabs',
  'tavlo-session-runtime',
  'tavlo-theme',
  'tavlo-locale',
  'tavlo-app-zoom',
  'tavlo-ui-zoom',
  'tavlo.persistence.schemaVersion',
] as const;

const SERVER_DOCTOR_TIMEOUT_MS = 3000;

export interface DoctorResult {
  local: { removedKeys: string[]; missingKeys: string[]; failedKeys: string[] };
  server: { ok: true; report: unknown; repair: unknown } | null;
  serverError: string | null;
}

function defaultStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function repairLocalStorage(storage: Storage | null): DoctorResult['local'] {
  const local: DoctorResult['local'] = { removedKeys: [], missingKeys: [], failedKeys: [] };
  if (!storage) {
    local.missingKeys = [...DOCTOR_LOCAL_KEYS];
    return local;
  }
  for (const key of DOCTOR_LOCAL_KEYS) {
    try {
      if (storage.getItem(key) === null) {
        local.missingKeys.push(key);
      } else {
        storage.removeItem(key);
        local.removedKeys.push(key);
      }
    } catch {
      local.failedKeys.push(key);
    }
  }
  return local;
}

/** Local repair first (always kept), then the server's report and repair unless told not to. */
export async function runDoctor(
  options: { storage?: Storage | null; includeServer?: boolean } = {},
): Promise<DoctorResult> {
  const storage = options.storage === undefined ? defaultStorage() : options.storage;
  const result: DoctorResult = { local: repairLocalStorage(storage), server: null, serverError: null };
  if (options.includeServer === false) return result;
  try {
    const [report, repair] = await Promise.all([
      apiClient.get<{ report?: unknown }>('/api/doctor/report', { timeout: SERVER_DOCTOR_TIMEOUT_MS }),
      apiClient.post<{ result?: unknown }>('/api/doctor/repair', {}, { timeout: SERVER_DOCTOR_TIMEOUT_MS }),
    ]);
    result.server = { ok: true, report: report?.report, repair: repair?.result };
  } catch (error) {
    result.serverError = errorMessage(error);
  }
  return result;
}
