import type { BranchInfo, RepositoryContext } from '../../api/sessions';

/** Keeps a still-existing chosen branch, else the current, the default, or the first branch. */
export function pickBranch(context: RepositoryContext, chosen: string | null): string | null {
  const names = new Set(context.branches.map((branch) => branch.name));
  for (const candidate of [chosen, context.currentBranch, context.defaultBranch]) {
    if (candidate && names.has(candidate)) return candidate;
  }
  return context.branches[0]?.name ?? null;
}

export function isRemoteBranch(branch: BranchInfo): boolean {
  return branch.remoteRef !== null && branch.remoteRef === branch.name;
}

export function filterBranches(branches: BranchInfo[], search: string): BranchInfo[] {
  const needle = search.trim().toLowerCase();
  return needle === '' ? branches : branches.filter((branch) => branch.name.toLowerCase().includes(needle));
}
