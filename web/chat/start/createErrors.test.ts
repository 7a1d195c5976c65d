import { describe, expect, it } from 'vitest';
import { ApiError } from '../../api/errors';
import { translate, type Translate } from '../../i18n';
import { createErrorText } from './createErrors';

const t: Translate = (key, params) => translate('en', key, params);

describe('createErrorText', () => {
  it.each([
    ['WORKDIR_MISSING', 'The project folder is missing or is not a directory.'],
    ['WORKDIR_NOT_DIRECTORY', 'The project folder is missing or is not a directory.'],
    ['REPOSITORY_NOT_GIT', 'This project is not a Git repository'],
    ['REPOSITORY_BRANCH_NOT_FOUND', 'The selected branch no longer exists.'],
    ['REPOSITORY_DIRTY_WORKTREE', 'Current project has uncommitted changes.'],
    ['REPOSITORY_BRANCH_CHECKED_OUT', 'That branch is already checked out in another worktree.'],
    ['REPOSITORY_CONTEXT_ERROR', 'Could not inspect this Git project.'],
  ])('%s has its own text', (code, start) => {
    const text = createErrorText(new ApiError(409, { error: code, message: 'git said no' }), t);
    expect(text.startsWith(start)).toBe(true);
    expect(text).not.toContain('git said no');
  });

  it.each(['REPOSITORY_WORKTREE_CREATE_FAILED', 'REPOSITORY_SWITCH_FAILED'])(
    '%s carries the server message as its detail',
    (code) => {
      const text = createErrorText(new ApiError(500, { error: code, message: 'fatal: cannot lock ref' }), t);
      expect(text.endsWith('Detail: fatal: cannot lock ref')).toBe(true);
    },
  );

  it.each<[string, unknown, string]>([
    [
      'an unknown code shows the message',
      new ApiError(500, { error: 'DISK_FULL', message: 'No space left' }),
      'No space left',
    ],
    ['a text body shows the text', new ApiError(502, 'Bad gateway'), 'Bad gateway'],
    ['a network failure shows its message', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['nothing to say gives the fallback', 'boom', 'Failed to create session'],
    ['an empty message gives the fallback', new Error(''), 'Failed to create session'],
  ])('%s', (_label, error, expected) => {
    expect(createErrorText(error, t)).toBe(expected);
  });
});
