// The repository choice of a conversation that has no messages yet, and whether sending may start.
import { useState } from 'react';
import type { RepositoryChoice, RepositoryContext } from '../../api/sessions';
import type { RepositoryLaunch } from '../pickers/RepositoryLaunchOptions';

const NO_BRANCH: RepositoryLaunch = { branch: null, worktree: false };

export interface DirectoryLaunch {
  launch: RepositoryLaunch;
  setLaunch: (launch: RepositoryLaunch) => void;
  setContext: (context: RepositoryContext | null) => void;
  /** The folder's repository has been read (or there is no folder), so a first message may go. */
  ready: boolean;
  /** A branch other than the checked-out one, or an isolated worktree: the session must be recreated. */
  prepared: RepositoryChoice | undefined;
}

/** Whether a launch asks for a session other than the one already there. */
export function preparedLaunch(
  launch: RepositoryLaunch,
  context: RepositoryContext | null,
): RepositoryChoice | undefined {
  if (!context || context.state !== 'ok' || !launch.branch) return undefined;
  if (!launch.worktree && launch.branch === context.currentBranch) return undefined;
  return { branch: launch.branch, worktree: launch.worktree };
}

export function useDirectoryLaunch(sessionId: string, workDir: string | null): DirectoryLaunch {
  const [state, setState] = useState<{
    key: string;
    launch: RepositoryLaunch;
    context: RepositoryContext | null;
    read: boolean;
  }>({ key: '', launch: NO_BRANCH, context: null, read: false });
  const key = `${sessionId}\n${workDir ?? ''}`;
  // Another session or folder starts from scratch.
  const current = state.key === key ? state : { key, launch: NO_BRANCH, context: null, read: false };
  if (current !== state) setState(current);

  const contextHasBranches = current.context?.state === 'ok' && current.context.branches.length > 0;
  return {
    launch: current.launch,
    setLaunch: (launch) => setState((previous) => ({ ...previous, key, launch })),
    setContext: (context) => setState((previous) => ({ ...previous, key, context, read: true })),
    ready: !workDir || (current.read && (!contextHasBranches || current.launch.branch !== null)),
    prepared: preparedLaunch(current.launch, current.context),
  };
}
