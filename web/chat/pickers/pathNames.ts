// How folders are named in the sidebar and the pickers.

const WORKTREE_SEGMENT = /[\\/]\.zelvoagent[\\/]worktrees[\\/]/;

function trimTrailingSeparators(path: string): string {
  return path.replace(/[\\/]+$/, '');
}

/** The last folder of a path, ignoring an isolated worktree's own folder under ".zelvoagent/worktrees/". */
export function folderDisplayName(path: string): string {
  const cut = path.search(WORKTREE_SEGMENT);
  const base = trimTrailingSeparators(cut >= 0 ? path.slice(0, cut) : path);
  const parts = base.split(/[\\/]/).filter((part) => part !== '');
  return parts[parts.length - 1] ?? path;
}

function normalise(path: string): string {
  return trimTrailingSeparators(path.replace(/\\/g, '/'));
}

function isSameOrInside(path: string, root: string): boolean {
  const child = normalise(path);
  const parent = normalise(root);
  return child === parent || child.startsWith(`${parent}/`);
}

/** Isolated worktree sessions run under ".zelvoagent/worktrees/", or outside their project root. */
export function isWorktreeSession(session: { workDir: string | null; projectRoot: string | null }): boolean {
  const { workDir, projectRoot } = session;
  if (!workDir) return false;
  if (WORKTREE_SEGMENT.test(workDir)) return true;
  return !!projectRoot && !isSameOrInside(workDir, projectRoot);
}
