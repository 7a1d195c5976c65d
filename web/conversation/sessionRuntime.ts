// The model chosen per session, kept across restarts; "__draft__" is the choice made before a session exists.
import { readJson, STORAGE_KEYS, writeStorage, removeStorage } from '../state/storage';

export const DRAFT_SESSION_KEY = '__draft__';

export interface ModelChoice {
  providerId: string | null;
  modelId: string;
}

type RuntimeMap = Record<string, ModelChoice>;

function isModelChoice(value: unknown): value is ModelChoice {
  if (!value || typeof value !== 'object') return false;
  const candidate = value as Record<string, unknown>;
  return (
    typeof candidate.modelId === 'string' &&
    (candidate.providerId === null || typeof candidate.providerId === 'string')
  );
}

function readAll(): RuntimeMap {
  const stored = readJson(STORAGE_KEYS.sessionRuntime);
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const out: RuntimeMap = {};
  for (const [id, choice] of Object.entries(stored)) if (isModelChoice(choice)) out[id] = choice;
  return out;
}

function writeAll(map: RuntimeMap): void {
  if (Object.keys(map).length === 0) removeStorage(STORAGE_KEYS.sessionRuntime);
  else writeStorage(STORAGE_KEYS.sessionRuntime, JSON.stringify(map));
}

export function getSessionModelChoice(sessionId: string): ModelChoice | null {
  return readAll()[sessionId] ?? null;
}

export function storeSessionModelChoice(sessionId: string, choice: ModelChoice): void {
  writeAll({ ...readAll(), [sessionId]: { providerId: choice.providerId, modelId: choice.modelId } });
}

export function forgetSessionModelChoice(sessionId: string): void {
  const all = readAll();
  if (!(sessionId in all)) return;
  delete all[sessionId];
  writeAll(all);
}

/** Gives a newly created session the choice made on the start page. */
export function moveDraftModelChoice(sessionId: string): void {
  const all = readAll();
  const draft = all[DRAFT_SESSION_KEY];
  if (!draft) return;
  delete all[DRAFT_SESSION_KEY];
  all[sessionId] = draft;
  writeAll(all);
}
