import { describe, expect, it } from 'vitest';
import type { SessionSummary } from '../../api/sessions';
import {
  ALL_SESSIONS_KEY,
  buildSessionGroups,
  mergeSessionLists,
  reorderGroups,
  sessionRange,
  UNCLASSIFIED_KEY,
  visibleSessions,
  type GroupProject,
} from './grouping';
import { DEFAULT_SIDEBAR_PREFERENCES, type SidebarPreferences } from './sidebarPreferences';

function session(id: string, project: string | null, modified: string, extra: Partial<SessionSummary> = {}) {
  return {
    id,
    title: `Session ${id}`,
    createdAt: modified,
    modifiedAt: modified,
    messageCount: 1,
    projectPath: '/p',
    workDir: '/p',
    projectRoot: '/p',
    workDirExists: true,
    zelvoProjectKey: project,
    ...extra,
  } satisfies SessionSummary;
}

function project(key: string, title: string, extra: Partial<GroupProject> = {}): GroupProject {
  return { key, title, kind: 'own', tenantName: null, ownerName: null, ...extra };
}

const PROJECTS = [
  project('alpha', 'Alpha'),
  project('beta', 'Beta'),
  project('gamma', 'Gamma'),
  project('delta', 'Delta'),
];
const SESSIONS = [
  session('a1', 'alpha', '2026-03-01T10:00:00Z'),
  session('b1', 'beta', '2026-03-05T10:00:00Z'),
  session('b2', 'beta', '2026-03-02T10:00:00Z'),
  session('g1', 'gamma', '2026-03-03T10:00:00Z'),
  session('u1', null, '2026-03-09T10:00:00Z'),
  session('u2', 'project-of-someone-else', '2026-03-04T10:00:00Z'),
];

function groupKeys(preferences: Partial<SidebarPreferences>, search = '', sessions = SESSIONS) {
  return buildSessionGroups({
    sessions,
    projects: PROJECTS,
    preferences: { ...DEFAULT_SIDEBAR_PREFERENCES, ...preferences },
    search,
    unclassifiedTitle: 'Unclassified',
    unclassifiedSubtitle: 'not bound',
  }).map((group) => group.key);
}

describe('group order', () => {
  it.each<[string, Partial<SidebarPreferences>, string[]]>([
    [
      'natural: newest session first, empty groups by title, unclassified last',
      {},
      ['beta', 'gamma', 'alpha', 'delta', UNCLASSIFIED_KEY],
    ],
    [
      'pinned groups lead',
      { pinnedProjects: ['alpha'] },
      ['alpha', 'beta', 'gamma', 'delta', UNCLASSIFIED_KEY],
    ],
    [
      'manual order first, unlisted by newest after',
      { projectOrder: ['delta', 'alpha'] },
      ['delta', 'alpha', 'beta', 'gamma', UNCLASSIFIED_KEY],
    ],
    [
      'pinned before the manual order',
      { projectOrder: ['delta', 'alpha'], pinnedProjects: ['gamma'] },
      ['gamma', 'delta', 'alpha', 'beta', UNCLASSIFIED_KEY],
    ],
    [
      'organisation "project" is alphabetical and ignores the manual order',
      { projectOrganization: 'project', projectOrder: ['gamma'] },
      ['alpha', 'beta', 'delta', 'gamma', UNCLASSIFIED_KEY],
    ],
    [
      'hidden groups disappear',
      { hiddenProjects: ['beta', UNCLASSIFIED_KEY] },
      ['gamma', 'alpha', 'delta', UNCLASSIFIED_KEY],
    ],
    [
      'sorting by creation can change the leader',
      { projectSortBy: 'createdAt' },
      ['alpha', 'beta', 'gamma', 'delta', UNCLASSIFIED_KEY],
    ],
    ['the chronological organisation is one section', { projectOrganization: 'time' }, [ALL_SESSIONS_KEY]],
  ])('%s', (_label, preferences, expected) => {
    const sessions =
      preferences.projectSortBy === 'createdAt'
        ? SESSIONS.map((item) => (item.id === 'a1' ? { ...item, createdAt: '2026-03-08T00:00:00Z' } : item))
        : SESSIONS;
    expect(groupKeys(preferences, '', sessions)).toEqual(expected);
  });

  it('search keeps matching sessions (case-insensitive) and drops projects without matches', () => {
    const sessions = [...SESSIONS, session('b3', 'beta', '2026-03-06T00:00:00Z', { title: 'Fix LOGIN bug' })];
    const groups = buildSessionGroups({
      sessions,
      projects: PROJECTS,
      preferences: DEFAULT_SIDEBAR_PREFERENCES,
      search: '  login ',
      unclassifiedTitle: 'Unclassified',
      unclassifiedSubtitle: '',
    });
    expect(groups.map((group) => [group.key, group.sessions.map((item) => item.id)])).toEqual([
      ['beta', ['b3']],
    ]);
  });

  it('sorts sessions newest first, unparsable dates last, and routes unknown project keys to Unclassified', () => {
    const sessions = [
      session('x', 'alpha', 'garbage'),
      session('y', 'alpha', '2026-03-01T00:00:00Z'),
      session('z', 'alpha', '2026-03-02T00:00:00Z'),
    ];
    const groups = buildSessionGroups({
      sessions: [...sessions, SESSIONS[5]],
      projects: PROJECTS,
      preferences: DEFAULT_SIDEBAR_PREFERENCES,
      search: '',
      unclassifiedTitle: 'Unclassified',
      unclassifiedSubtitle: '',
    });
    expect(groups[0].sessions.map((item) => item.id)).toEqual(['z', 'y', 'x']);
    expect(groups.at(-1)).toMatchObject({ key: UNCLASSIFIED_KEY, sessions: [{ id: 'u2' }] });
  });

  it('a shared project names its tenant, else its owner', () => {
    const groups = buildSessionGroups({
      sessions: [],
      projects: [
        project('s1', 'S1', { kind: 'shared', tenantName: 'Acme', ownerName: 'Ana' }),
        project('s2', 'S2', { kind: 'shared', ownerName: 'Bo' }),
        project('o1', 'O1', { tenantName: 'Acme' }),
      ],
      preferences: DEFAULT_SIDEBAR_PREFERENCES,
      search: '',
      unclassifiedTitle: '',
      unclassifiedSubtitle: '',
    });
    expect(groups.map((group) => [group.key, group.subtitle, group.badge])).toEqual([
      ['o1', null, 'own'],
      ['s1', 'Acme', 'shared'],
      ['s2', 'Bo', 'shared'],
    ]);
  });
});

describe('visibleSessions', () => {
  const eight = Array.from({ length: 8 }, (_, index) =>
    session(`s${index + 1}`, 'alpha', '2026-01-01T00:00:00Z'),
  );
  it.each<[string, boolean, string | null, number]>([
    ['collapsed: six rows', false, null, 6],
    ['active among the first six: still six', false, 's3', 6],
    ['active is the eighth: seven rows', false, 's8', 7],
    ['expanded: all eight', true, 's8', 8],
  ])('%s', (_label, expanded, active, rows) => {
    const shown = visibleSessions({ sessions: eight }, expanded, active);
    expect(shown).toHaveLength(rows);
    if (active) expect(shown.map((item) => item.id)).toContain(active);
  });
});

describe('reorderGroups', () => {
  const shown = ['a', 'b', 'c', 'd', UNCLASSIFIED_KEY];
  it.each<[string, string, boolean, string[]]>([
    ['d', 'a', false, ['d', 'a', 'b', 'c']],
    ['d', 'a', true, ['a', 'd', 'b', 'c']],
    ['a', 'c', true, ['b', 'c', 'a', 'd']],
    ['a', 'c', false, ['b', 'a', 'c', 'd']],
  ])('drop %s on %s (after: %s)', (dragged, target, after, expected) => {
    expect(reorderGroups(shown, dragged, target, after)).toEqual(expected);
  });

  it('leaves the order alone for a drop on itself or an unknown group', () => {
    expect(reorderGroups(shown, 'a', 'a', true)).toBe(shown);
    expect(reorderGroups(shown, 'zz', 'a', true)).toBe(shown);
  });
});

describe('sessionRange', () => {
  const ids = ['a', 'b', 'c', 'd', 'e'];
  it.each<[string | null, string, string[]]>([
    ['b', 'd', ['b', 'c', 'd']],
    ['d', 'b', ['b', 'c', 'd']],
    [null, 'c', ['c']],
    ['gone', 'c', ['c']],
    ['a', 'gone', []],
  ])('from %s to %s', (from, to, expected) => {
    expect(sessionRange(ids, from, to)).toEqual(expected);
  });
});

describe('mergeSessionLists', () => {
  it('keeps a real local title over a placeholder the server still reports', () => {
    const previous = [session('a', null, '2026-01-01T00:00:00Z', { title: 'Refactor parser' })];
    for (const placeholder of ['New Session', '', '  Untitled Session ']) {
      const fetched = [session('a', null, '2026-01-02T00:00:00Z', { title: placeholder })];
      expect(mergeSessionLists(previous, fetched)[0]).toMatchObject({
        title: 'Refactor parser',
        modifiedAt: '2026-01-02T00:00:00Z',
      });
    }
  });

  it('takes a real server title, and the later of two entries with one id', () => {
    const previous = [session('a', null, '2026-01-01T00:00:00Z', { title: 'Old' })];
    const fetched = [
      session('a', null, '2026-01-03T00:00:00Z', { title: 'Newest' }),
      session('a', null, '2026-01-02T00:00:00Z', { title: 'Stale' }),
      session('b', null, '2026-01-01T00:00:00Z', { title: 'New Session' }),
    ];
    expect(mergeSessionLists(previous, fetched).map((item) => [item.id, item.title])).toEqual([
      ['a', 'Newest'],
      ['b', 'New Session'],
    ]);
  });
});
