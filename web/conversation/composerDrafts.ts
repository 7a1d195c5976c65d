// Unsent composer text per session, kept in local storage so it survives a reload. Writes are
// coalesced: typing stores at most once per DRAFT_SAVE_MS, and leaving the page stores at once.
import { readJson, removeStorage, STORAGE_KEYS, writeStorage } from '../state/storage';
import type { Attachment } from './types';

export interface ComposerDraft {
  input: string;
  attachments: Attachment[];
}

export const DRAFT_SAVE_MS = 300;

type DraftMap = Record<string, ComposerDraft>;

function isAttachment(value: unknown): value is Attachment {
  return !!value && typeof value === 'object' && typeof (value as Attachment).type === 'string';
}

/** Only well-formed drafts survive; anything else in storage is dropped. */
export function parseDrafts(stored: unknown): DraftMap {
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const drafts: DraftMap = {};
  for (const [sessionId, value] of Object.entries(stored)) {
    if (!value || typeof value !== 'object') continue;
    const { input, attachments } = value as Record<string, unknown>;
    if (typeof input !== 'string') continue;
    const kept = Array.isArray(attachments) ? attachments.filter(isAttachment) : [];
    if (input === '' && kept.length === 0) continue;
    drafts[sessionId] = { input, attachments: kept };
  }
  return drafts;
}

export function isEmptyDraft(draft: ComposerDraft | null | undefined): boolean {
  return !draft || (draft.input === '' && draft.attachments.length === 0);
}

let cache: DraftMap | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

function drafts(): DraftMap {
  cache ??= parseDrafts(readJson(STORAGE_KEYS.composerDrafts));
  return cache;
}

function writeNow(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  const all = drafts();
  if (Object.keys(all).length === 0) {
    removeStorage(STORAGE_KEYS.composerDrafts);
    return;
  }
  if (writeStorage(STORAGE_KEYS.composerDrafts, JSON.stringify(all))) return;
  // Over the storage quota: pasted images are the heavy part, the text is what matters.
  const light = Object.fromEntries(
    Object.entries(all).map(([id, draft]) => [
      id,
      { input: draft.input, attachments: draft.attachments.filter((a) => !a.data) },
    ]),
  );
  writeStorage(STORAGE_KEYS.composerDrafts, JSON.stringify(light));
}

function scheduleWrite(): void {
  if (saveTimer === null) saveTimer = setTimeout(writeNow, DRAFT_SAVE_MS);
}

if (typeof window !== 'undefined') window.addEventListener('pagehide', () => saveTimer !== null && writeNow());

export function readStoredDraft(sessionId: string): ComposerDraft | null {
  return drafts()[sessionId] ?? null;
}

export function storeDraft(sessionId: string, draft: ComposerDraft | null): void {
  const all = drafts();
  if (isEmptyDraft(draft)) {
    if (!(sessionId in all)) return;
    delete all[sessionId];
  } else {
    all[sessionId] = { input: draft!.input, attachments: draft!.attachments };
  }
  scheduleWrite();
}

/** Writes what is pending now (tests, and before the page goes away). */
export function flushStoredDrafts(): void {
  writeNow();
}

/** Forgets the in-memory copy so the next read comes from storage (tests). */
export function resetDraftCache(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  cache = null;
}
