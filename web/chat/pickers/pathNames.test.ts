import { describe, expect, it } from 'vitest';
import { folderDisplayName, isWorktreeSession } from './pathNames';

describe('folderDisplayName', () => {
  it.each([
    ['/home/ana/projects/shop', 'shop'],
    ['/home/ana/projects/shop/', 'shop'],
    ['/home/ana/shop/.zelvoagent/worktrees/feature-x', 'shop'],
    ['/home/ana/shop/.zelvoagent/worktrees/feature-x/packages/api', 'shop'],
    ['C:\\Users\\ana\\shop\\.zelvoagent\\worktrees\\fix', 'shop'],
    ['C:\\Users\\ana\\shop', 'shop'],
    ['/', '/'],
  ])('%s → %s', (path, name) => {
    expect(folderDisplayName(path)).toBe(name);
  });
});

describe('isWorktreeSession', () => {
  it.each([
    // Under the worktrees tree, with either slash, with or without a project root.
    ['/r/shop/.zelvoagent/worktrees/a', null, true],
    ['C:\\r\\shop\\.zelvoagent\\worktrees\\a', 'C:\\r\\shop', true],
    // Inside or equal to its project root: an ordinary session.
    ['/r/shop', '/r/shop', false],
    ['/r/shop/', '/r/shop', false],
    ['/r/shop/packages/api', '/r/shop', false],
    // A sibling whose name merely starts with the root's name is outside it.
    ['/r/shop-old', '/r/shop', true],
    ['/elsewhere/shop-wt', '/r/shop', true],
    // Without a project root only the worktrees tree counts; no folder never does.
    ['/r/shop', null, false],
    [null, '/r/shop', false],
    // A folder merely named like the marker is not one.
    ['/r/.zelvoagent-worktrees/a', null, false],
  ])('workDir %s, root %s → %s', (workDir, projectRoot, expected) => {
    expect(isWorktreeSession({ workDir, projectRoot })).toBe(expected);
  });
});
