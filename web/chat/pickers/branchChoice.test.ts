import { describe, expect, it } from 'vitest';
import type { RepositoryContext } from '../../api/sessions';
import { filterBranches, isRemoteBranch, pickBranch } from './branchChoice';

function context(names: string[], current: string | null, fallback: string | null): RepositoryContext {
  return {
    state: 'ok',
    currentBranch: current,
    defaultBranch: fallback,
    dirty: false,
    branches: names.map((name) => ({ name, remoteRef: null, checkedOut: false, worktreePath: null })),
  };
}

describe('pickBranch', () => {
  it.each<[string, RepositoryContext, string | null, string | null]>([
    ['keeps a chosen branch that still exists', context(['main', 'feat'], 'main', 'main'), 'feat', 'feat'],
    [
      'a vanished choice falls back to the current branch',
      context(['main', 'dev'], 'dev', 'main'),
      'feat',
      'dev',
    ],
    [
      'a detached head falls back to the default branch',
      context(['main', 'dev'], null, 'main'),
      null,
      'main',
    ],
    ['current and default missing: the first branch', context(['x', 'y'], 'gone', 'also-gone'), null, 'x'],
    ['no branches at all: nothing', context([], 'main', 'main'), 'main', null],
  ])('%s', (_label, repository, chosen, expected) => {
    expect(pickBranch(repository, chosen)).toBe(expected);
  });
});

describe('branch listing', () => {
  const branches = [
    { name: 'main', remoteRef: 'origin/main', checkedOut: false, worktreePath: '/r' },
    {
      name: 'origin/Feature-Login',
      remoteRef: 'origin/Feature-Login',
      checkedOut: false,
      worktreePath: null,
    },
  ];

  it('tells a remote-only branch from a local one that tracks a remote', () => {
    expect(branches.map(isRemoteBranch)).toEqual([false, true]);
  });

  it('filters case-insensitively and keeps all for a blank search', () => {
    expect(filterBranches(branches, ' login').map((branch) => branch.name)).toEqual(['origin/Feature-Login']);
    expect(filterBranches(branches, '  ')).toHaveLength(2);
  });
});
