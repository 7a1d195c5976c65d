// The help panel's groups: three fixed ones, then the first of the rest under "More".
import type { SlashCommand } from '../../conversation/types';

export const HELP_MORE_LIMIT = 12;

const FIXED_GROUPS: readonly { key: string; names: readonly string[] }[] = [
  { key: 'slash.help.group.context', names: ['clear', 'compact', 'context', 'cost'] },
  { key: 'slash.help.group.project', names: ['init', 'review', 'commit', 'pr'] },
  { key: 'slash.help.group.desktop', names: ['mcp', 'skills', 'plugin', 'help'] },
];

export interface HelpGroup {
  key: string;
  commands: SlashCommand[];
}

export interface HelpLayout {
  groups: HelpGroup[];
  /** Offered commands left out of "More". */
  moreHidden: number;
}

export function helpLayout(offered: readonly SlashCommand[]): HelpLayout {
  const byName = new Map(offered.map((command) => [command.name, command]));
  const grouped = new Set<string>();
  const groups: HelpGroup[] = [];
  for (const group of FIXED_GROUPS) {
    const commands = group.names.flatMap((name) => {
      const command = byName.get(name);
      return command ? [command] : [];
    });
    for (const name of group.names) grouped.add(name);
    if (commands.length > 0) groups.push({ key: group.key, commands });
  }
  const others = offered.filter((command) => !grouped.has(command.name));
  if (others.length > 0) groups.push({ key: 'slash.help.group.more', commands: others.slice(0, HELP_MORE_LIMIT) });
  return { groups, moreHidden: Math.max(0, others.length - HELP_MORE_LIMIT) };
}
