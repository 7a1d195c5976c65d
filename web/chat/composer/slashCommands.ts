// The slash menu's list: the session's commands merged with the built-ins, and the filter's ranking.
import type { SlashCommand } from '../../conversation/types';

/** What choosing a built-in does when it is not simply sent to the agent. */
export type CommandHandling =
  { kind: 'panel'; panel: PanelCommand } | { kind: 'settings'; tab: string } | { kind: 'send' };

export type PanelCommand = 'mcp' | 'skills' | 'help' | 'status' | 'cost' | 'context';

interface BuiltIn {
  name: string;
  /** The command takes an argument; its hint is a dictionary text. */
  hinted?: boolean;
  handling: CommandHandling;
}

const panel = (name: PanelCommand): BuiltIn => ({ name, handling: { kind: 'panel', panel: name } });
const settings = (name: string, tab: string): BuiltIn => ({ name, handling: { kind: 'settings', tab } });
const sent = (name: string, hinted = false): BuiltIn => ({ name, handling: { kind: 'send' }, hinted });

export const BUILT_IN_COMMANDS: readonly BuiltIn[] = [
  panel('mcp'),
  panel('skills'),
  panel('help'),
  panel('status'),
  panel('cost'),
  panel('context'),
  settings('plugin', 'plugins'),
  settings('memory', 'memory'),
  settings('doctor', 'diagnostics'),
  sent('compact', true),
  sent('clear'),
  sent('goal', true),
  sent('review', true),
  sent('commit', true),
  sent('pr', true),
  sent('init'),
  sent('bug'),
  sent('config'),
  sent('login'),
  sent('logout'),
  sent('model', true),
  sent('permissions'),
  sent('terminal-setup'),
  sent('vim'),
];

const ALIASES: Record<string, string> = { plugins: 'plugin' };
const BUILT_IN_BY_NAME = new Map(BUILT_IN_COMMANDS.map((command) => [command.name, command]));

export function builtInDescriptionKey(name: string): string {
  return `slashCmd.${name}.description`;
}

export function builtInHintKey(name: string): string {
  return `slashCmd.${name}.argumentHint`;
}

/** How a typed "/name" is handled, with aliases resolved; unknown names are sent. */
export function commandHandling(name: string): CommandHandling {
  const resolved = ALIASES[name] ?? name;
  return BUILT_IN_BY_NAME.get(resolved)?.handling ?? { kind: 'send' };
}

/**
 * Server commands first, in their order; a built-in's translated description and hint win over
 * the server's; built-ins the server did not list are appended.
 */
export function mergeSlashCommands(
  server: readonly SlashCommand[],
  describe: (key: string) => string,
): SlashCommand[] {
  const seen = new Set<string>();
  const merged: SlashCommand[] = [];
  for (const command of server) {
    if (!command.name || seen.has(command.name)) continue;
    seen.add(command.name);
    const builtIn = BUILT_IN_BY_NAME.get(command.name);
    const hint = builtIn?.hinted ? describe(builtInHintKey(builtIn.name)) : command.argumentHint;
    merged.push({
      name: command.name,
      description: builtIn ? describe(builtInDescriptionKey(command.name)) : command.description,
      ...(hint ? { argumentHint: hint } : {}),
    });
  }
  for (const builtIn of BUILT_IN_COMMANDS) {
    if (seen.has(builtIn.name)) continue;
    merged.push({
      name: builtIn.name,
      description: describe(builtInDescriptionKey(builtIn.name)),
      ...(builtIn.hinted ? { argumentHint: describe(builtInHintKey(builtIn.name)) } : {}),
    });
  }
  return merged;
}

const SEGMENT_SPLIT = /[:/._-]/;

/** A command with the lower-cased texts the filter is matched against, made once per list. */
interface CommandKeys {
  command: SlashCommand;
  name: string;
  segments: string[];
  description: string;
  hint: string | null;
}

/** The commands prepared for filtering; build it once per list, not once per keystroke. */
export type SlashCommandIndex = readonly CommandKeys[];

export function indexSlashCommands(commands: readonly SlashCommand[]): SlashCommandIndex {
  return commands.map((command) => {
    const name = command.name.toLowerCase();
    return {
      command,
      name,
      segments: name.split(SEGMENT_SPLIT),
      description: command.description.toLowerCase(),
      hint: command.argumentHint?.toLowerCase() ?? null,
    };
  });
}

/** 0 exact, 1 prefix, 2 segment prefix, 3 name contains, 4 description, 5 hint; null drops it. */
function commandRank(keys: CommandKeys, filter: string): number | null {
  if (keys.name === filter) return 0;
  if (keys.name.startsWith(filter)) return 1;
  if (keys.segments.some((segment) => segment.startsWith(filter))) return 2;
  if (keys.name.includes(filter)) return 3;
  if (keys.description.includes(filter)) return 4;
  if (keys.hint?.includes(filter)) return 5;
  return null;
}

/** The commands that match, best rank first; equal ranks keep the list's order. */
export function filterSlashCommands(index: SlashCommandIndex, filter: string): SlashCommand[] {
  const wanted = filter.toLowerCase();
  if (wanted === '') return index.map((keys) => keys.command);
  // One bucket per rank keeps list order inside a rank without sorting.
  const byRank: SlashCommand[][] = [[], [], [], [], [], []];
  for (const keys of index) {
    const rank = commandRank(keys, wanted);
    if (rank !== null) byRank[rank].push(keys.command);
  }
  return byRank.flat();
}
