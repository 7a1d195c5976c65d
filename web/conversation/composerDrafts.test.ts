import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_KEYS } from '../state/storage';
import { DRAFT_SAVE_MS, flushStoredDrafts, parseDrafts, readStoredDraft, resetDraftCache, storeDraft } from './composerDrafts';
import {
  clearComposerDraft,
  composerDraftOf,
  disconnectSession,
  setComposerDraft,
  useConversationStore,
} from './conversationStore';
import { defaultConversationState } from './types';

const stored = () => JSON.parse(localStorage.getItem(STORAGE_KEYS.composerDrafts) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  resetDraftCache();
});
afterEach(() => vi.useRealTimers());

describe('stored drafts', () => {
  it.each([
    [{ s1: { input: 'hi', attachments: [] } }, { s1: { input: 'hi', attachments: [] } }],
    [{ s1: { input: '', attachments: [] } }, {}],
    [{ s1: { input: 'x', attachments: [{ nope: 1 }, { type: 'file', path: '/a' }] } }, { s1: { input: 'x', attachments: [{ type: 'file', path: '/a' }] } }],
    [{ s1: { input: 3 } }, {}],
    [[1, 2], {}],
    ['text', {}],
  ])('%j is read as %j', (raw, expected) => {
    expect(parseDrafts(raw)).toEqual(expected);
  });

  it('typing writes at most once per interval, and the last text wins', () => {
    vi.useFakeTimers();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    for (const text of ['h', 'he', 'hel', 'hello']) storeDraft('s1', { input: text, attachments: [] });
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(DRAFT_SAVE_MS);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(stored()).toEqual({ s1: { input: 'hello', attachments: [] } });
    setItem.mockRestore();
  });

  it('an empty draft removes the session, and the key when none is left', () => {
    storeDraft('s1', { input: 'a', attachments: [] });
    flushStoredDrafts();
    storeDraft('s1', { input: '', attachments: [] });
    flushStoredDrafts();
    expect(localStorage.getItem(STORAGE_KEYS.composerDrafts)).toBeNull();
  });

  it('over the quota, pasted images are dropped and the text is kept', () => {
    const writes: string[] = [];
    const setItem = vi.spyOn(window.localStorage, 'setItem').mockImplementation((_key, value) => {
      if (value.includes('data:image')) throw new DOMException('full', 'QuotaExceededError');
      writes.push(value);
    });
    storeDraft('s1', {
      input: 'keep me',
      attachments: [
        { type: 'image', name: 'p.png', data: 'data:image/png;base64,AAAA' },
        { type: 'file', name: 'a', path: '/a' },
      ],
    });
    flushStoredDrafts();
    expect(writes.map((value) => JSON.parse(value))).toEqual([
      { s1: { input: 'keep me', attachments: [{ type: 'file', name: 'a', path: '/a' }] } },
    ]);
    setItem.mockRestore();
  });
});

describe('drafts of the conversation store', () => {
  it('survive the session closing and the page reloading', () => {
    setComposerDraft('s-closed', { input: 'half a thought', attachments: [{ type: 'file', name: 'a', path: '/w/a' }] });
    flushStoredDrafts();
    resetDraftCache(); // what a reload does to the in-memory copy
    expect(composerDraftOf('s-closed')).toEqual({ input: 'half a thought', attachments: [{ type: 'file', name: 'a', path: '/w/a' }] });
    clearComposerDraft('s-closed');
    flushStoredDrafts();
    expect(readStoredDraft('s-closed')).toBeNull();
  });

  it('an open session keeps its draft in the store and in storage', () => {
    useConversationStore.setState({ sessions: { 's-open': defaultConversationState() } });
    setComposerDraft('s-open', { input: 'draft', attachments: [] });
    expect(useConversationStore.getState().sessions['s-open'].composerDraft?.input).toBe('draft');
    disconnectSession('s-open');
    expect(composerDraftOf('s-open')?.input).toBe('draft');
  });
});
