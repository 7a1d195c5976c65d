import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RepositoryContext } from '../../api/sessions';
import { setLocale } from '../../i18n';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { SessionInfoBar } from './DirectoryBar';
import { preparedLaunch } from './useDirectoryLaunch';

const repo = (currentBranch: string | null, state = 'ok'): RepositoryContext => ({
  state,
  currentBranch,
  defaultBranch: 'main',
  dirty: false,
  branches: [{ name: 'main', remoteRef: null, checkedOut: false, worktreePath: null }],
});

describe('repository choice of an empty conversation', () => {
  it.each([
    ['the checked-out branch in place', { branch: 'main', worktree: false }, repo('main'), undefined],
    [
      'another branch',
      { branch: 'feature', worktree: false },
      repo('main'),
      { branch: 'feature', worktree: false },
    ],
    [
      'the checked-out branch in a worktree',
      { branch: 'main', worktree: true },
      repo('main'),
      { branch: 'main', worktree: true },
    ],
    ['a folder that is not a repository', { branch: null, worktree: true }, repo(null, 'not_git'), undefined],
    ['a repository not read yet', { branch: 'feature', worktree: false }, null, undefined],
  ])('%s', (_case, launch, context, expected) => {
    expect(preparedLaunch(launch, context)).toEqual(expected);
  });
});

describe('session information bar', () => {
  let answers: Record<string, unknown>[];

  beforeEach(() => {
    setLocale('en');
    answers = [];
    stubFetch((_method, path) =>
      path === '/api/sessions/s1/git-info' ? jsonResponse(200, answers.shift() ?? {}) : jsonResponse(404, {}),
    );
  });
  afterEach(() => vi.useRealTimers());

  it('shows folder, repository, branch and worktree, and reads them again shortly after a turn', async () => {
    answers.push(
      {
        workDir: '/w/app/.wt/fix',
        repoName: 'app',
        branch: 'fix',
        worktree: { enabled: true, slug: 'fix', path: '/w/app/.wt/fix', sourceWorkDir: '/w/app' },
      },
      { workDir: '/w/app/.wt/fix', repoName: 'app', branch: 'fix-2', worktree: { enabled: false } },
    );
    const view = render(<SessionInfoBar sessionId="s1" busy={false} />);
    expect((await screen.findByTestId('info-branch')).textContent).toContain('fix');
    expect(screen.getByTestId('info-workdir').textContent).toContain('/w/app/.wt/fix');
    expect(screen.getByTestId('info-repo').textContent).toContain('app');
    expect(screen.getByTestId('info-worktree').textContent).toContain('Worktree fix');
    expect(screen.getByTestId('info-worktree').textContent).toContain('from /w/app');

    vi.useFakeTimers();
    view.rerender(<SessionInfoBar sessionId="s1" busy />);
    view.rerender(<SessionInfoBar sessionId="s1" busy={false} />);
    expect(screen.getByTestId('info-branch').textContent).toContain('fix');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(screen.getByTestId('info-branch').textContent).toContain('fix-2');
    expect(screen.queryByTestId('info-worktree')).toBeNull();
  });

  it('stays hidden when the server cannot say where the session runs', async () => {
    stubFetch(() => jsonResponse(500, { message: 'no' }));
    render(<SessionInfoBar sessionId="s1" busy={false} />);
    await act(async () => {
      await Promise.resolve();
    });
    expect(screen.queryByTestId('session-info-bar')).toBeNull();
  });
});
