import { describe, expect, it, vi } from 'vitest';
import { migrateStorage } from './migration';

type Store = Record<string, string>;

const tabs = (openTabs: unknown[], activeTabId?: string) => JSON.stringify({ openTabs, activeTabId });

// Each row: stored keys before → keys after (only the keys named in "after" are checked, plus absence).
const cases: [string, Store, Record<string, string | null>][] = [
  [
    'drops terminal and settings tabs, folds unknown types into session, keeps the active tab',
    {
      'tavlo-open-tabs': tabs(
        [
          { sessionId: 's1', title: 'One', type: 'session' },
          { sessionId: '__terminal__1', title: 'T', type: 'session' },
          { sessionId: 'x', title: 'Term', type: 'terminal' },
          { sessionId: '__settings__', title: 'S' },
          { sessionId: '__scheduled__', title: 'Sched', type: 'scheduled' },
          { sessionId: 's2', title: 'Two', type: 'weird' },
          { sessionId: 's3' },
        ],
        's2',
      ),
    },
    {
      'tavlo-open-tabs': JSON.stringify({
        openTabs: [
          { sessionId: 's1', title: 'One', type: 'session' },
          { sessionId: '__scheduled__', title: 'Sched', type: 'scheduled' },
          { sessionId: 's2', title: 'Two', type: 'session' },
        ],
        activeTabId: 's2',
      }),
    },
  ],
  [
    'accepts a plain list and activates the first tab',
    { 'tavlo-open-tabs': JSON.stringify([{ sessionId: 'a', title: 'A' }]) },
    {
      'tavlo-open-tabs': JSON.stringify({
        openTabs: [{ sessionId: 'a', title: 'A', type: 'session' }],
        activeTabId: 'a',
      }),
    },
  ],
  [
    'replaces an active id that was dropped with the first kept tab',
    { 'tavlo-open-tabs': tabs([{ sessionId: 'a', title: 'A' }], '__settings__') },
    {
      'tavlo-open-tabs': JSON.stringify({
        openTabs: [{ sessionId: 'a', title: 'A', type: 'session' }],
        activeTabId: 'a',
      }),
    },
  ],
  [
    'removes tabs when nothing is left',
    { 'tavlo-open-tabs': tabs([{ sessionId: 'x', title: 'T', type: 'terminal' }]) },
    { 'tavlo-open-tabs': null },
  ],
  ['removes unreadable tabs', { 'tavlo-open-tabs': '{not json' }, { 'tavlo-open-tabs': null }],
  [
    'keeps only well-formed session runtime entries',
    {
      'tavlo-session-runtime': JSON.stringify({
        a: { modelId: 'm', providerId: null },
        b: { modelId: 'm', providerId: 'p' },
        c: { modelId: 3, providerId: null },
        d: { modelId: 'm', providerId: 5 },
        e: 'nope',
      }),
    },
    {
      'tavlo-session-runtime': JSON.stringify({
        a: { modelId: 'm', providerId: null },
        b: { modelId: 'm', providerId: 'p' },
      }),
    },
  ],
  [
    'removes an empty session runtime map',
    { 'tavlo-session-runtime': JSON.stringify({ c: {} }) },
    { 'tavlo-session-runtime': null },
  ],
  ['removes an unknown theme', { 'tavlo-theme': 'blue' }, { 'tavlo-theme': null }],
  ['keeps a known theme', { 'tavlo-theme': 'dark' }, { 'tavlo-theme': 'dark' }],
  ['removes an unknown locale', { 'tavlo-locale': 'fr' }, { 'tavlo-locale': null }],
  ['keeps a known locale', { 'tavlo-locale': 'en' }, { 'tavlo-locale': 'en' }],
  ['removes an out-of-range zoom', { 'tavlo-app-zoom': '2.5' }, { 'tavlo-app-zoom': null }],
  ['removes an empty zoom', { 'tavlo-app-zoom': '' }, { 'tavlo-app-zoom': null }],
  ['keeps a valid zoom', { 'tavlo-app-zoom': '1.1' }, { 'tavlo-app-zoom': '1.1' }],
  [
    'moves a legacy zoom to the new key',
    { 'tavlo-ui-zoom': '1.25' },
    { 'tavlo-app-zoom': '1.25', 'tavlo-ui-zoom': null },
  ],
  ['clamps a legacy zoom', { 'tavlo-ui-zoom': '3' }, { 'tavlo-app-zoom': '2', 'tavlo-ui-zoom': null }],
  [
    'prefers a valid new zoom over the legacy one',
    { 'tavlo-app-zoom': '0.8', 'tavlo-ui-zoom': '1.5' },
    { 'tavlo-app-zoom': '0.8', 'tavlo-ui-zoom': null },
  ],
  [
    'falls back to the legacy zoom when the new one is invalid',
    { 'tavlo-app-zoom': 'abc', 'tavlo-ui-zoom': '1.5' },
    { 'tavlo-app-zoom': '1.5', 'tavlo-ui-zoom': null },
  ],
  [
    'drops an unreadable legacy zoom',
    { 'tavlo-ui-zoom': 'big' },
    { 'tavlo-app-zoom': null, 'tavlo-ui-zoom': null },
  ],
];

describe('storage migration', () => {
  it.each(cases)('%s', (_name, before, after) => {
    for (const [key, value] of Object.entries(before)) localStorage.setItem(key, value);
    expect(migrateStorage()).toEqual([]);
    for (const [key, value] of Object.entries(after)) expect(localStorage.getItem(key)).toBe(value);
    expect(localStorage.getItem('tavlo.persistence.schemaVersion')).toBe('1');
  });

  it('a refused write does not stop the other steps', () => {
    localStorage.setItem('tavlo-theme', 'blue');
    localStorage.setItem('tavlo-open-tabs', JSON.stringify([{ sessionId: 'a', title: 'A' }]));
    const original = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (
      this: Storage,
      key: string,
      value: string,
    ) {
      if (key === 'tavlo-open-tabs') throw new Error('quota');
      original.call(this, key, value);
    });
    // Guarded writes swallow the quota error, so the step completes without crashing the start.
    expect(migrateStorage()).toEqual([]);
    expect(localStorage.getItem('tavlo-theme')).toBeNull();
    expect(localStorage.getItem('tavlo.persistence.schemaVersion')).toBe('1');
  });
});
