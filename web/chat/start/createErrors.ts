import { ApiError } from '../../api/errors';
import type { Translate } from '../../i18n';

const CREATE_ERROR_KEYS: Record<string, string> = {
  WORKDIR_MISSING: 'empty.createError.workdirMissing',
  WORKDIR_NOT_DIRECTORY: 'empty.createError.workdirMissing',
  REPOSITORY_NOT_GIT: 'empty.createError.notGit',
  REPOSITORY_BRANCH_NOT_FOUND: 'empty.createError.branchNotFound',
  REPOSITORY_DIRTY_WORKTREE: 'empty.createError.dirtyWorktree',
  REPOSITORY_BRANCH_CHECKED_OUT: 'empty.createError.branchCheckedOut',
  REPOSITORY_WORKTREE_CREATE_FAILED: 'empty.createError.worktreeCreateFailed',
  REPOSITORY_SWITCH_FAILED: 'empty.createError.switchFailed',
  REPOSITORY_CONTEXT_ERROR: 'empty.createError.contextFailed',
};

/** The toast for a failed session create, chosen by the `error` code of the server's answer. */
export function createErrorText(error: unknown, t: Translate): string {
  const message = error instanceof Error ? error.message : '';
  if (error instanceof ApiError && error.body && typeof error.body === 'object') {
    const code = (error.body as { error?: unknown }).error;
    const key = typeof code === 'string' ? CREATE_ERROR_KEYS[code] : undefined;
    if (key) return t(key, { detail: message });
  }
  return message || t('empty.failedToCreate');
}
