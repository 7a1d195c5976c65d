import { describe, expect, it } from 'vitest';
import type { SlashCommand } from '../../conversation/types';
import { en } from '../../i18n/en';
import { zh } from '../../i18n/zh';
import {
  commandHandling,
  filterSlashCommands,
  indexSlashCommands,
  mergeSlashCommands,
} from './slashCommands';

const describeKey = (key: string) => `dict:${key}`;

describe('slash menu ranking', () => {
  const list: SlashCommand[] = [
    { name: 'review', description: 'Review completed changes' },
    { name: 'compact', description: 'Compact conversation context' },
    { name: 'git:compare', description: 'Compare branches' },
    { name: 'recompile', description: 'Build again' },
    { name: 'context', description: 'Show current context usage' },
    { name: 'goal', description: 'Set a goal', argumentHint: '[<condition> | clear]' },
    { name: 'comp', description: 'exact' },
  ];

  it.each([
    // exact (0) > prefix (1) > segment prefix (2) > contains (3) > description (4) > hint (5); ties keep order
    ['comp', ['comp', 'compact', 'git:compare', 'recompile', 'review']],
    ['COMPACT', ['compact']],
    ['context', ['context', 'compact']],
    ['condition', ['goal']],
    ['zzz', []],
  ])('"%s" ranks %j', (filter, expected) => {
    expect(filterSlashCommands(indexSlashCommands(list), filter).map((command) => command.name)).toEqual(
      expected,
    );
  });

  it('an empty filter keeps the whole list in order', () => {
    expect(filterSlashCommands(indexSlashCommands(list), '')).toEqual(list);
  });

  it('every built-in hint exists in both dictionaries', () => {
    for (const command of mergeSlashCommands([], (key) => key)) {
      if (!command.argumentHint) continue;
      expect(en).toHaveProperty([command.argumentHint]);
      expect(zh).toHaveProperty([command.argumentHint]);
    }
  });

  it('"comp" puts compact first among the built-ins', () => {
    const merged = mergeSlashCommands([], describeKey);
    expect(filterSlashCommands(indexSlashCommands(merged), 'comp')[0].name).toBe('compact');
  });
});

describe('merging server commands with the built-ins', () => {
  it('keeps server order, lets built-in descriptions and hints win, and appends missing built-ins', () => {
    const merged = mergeSlashCommands(
      [
        { name: 'deploy', description: 'Ship it', argumentHint: '<env>' },
        { name: 'compact', description: 'server text' },
        { name: 'goal', description: 'server goal', argumentHint: '[<condition> | clear]' },
        { name: 'deploy', description: 'duplicate' },
      ],
      describeKey,
    );
    expect(merged.slice(0, 3)).toEqual([
      { name: 'deploy', description: 'Ship it', argumentHint: '<env>' },
      {
        name: 'compact',
        description: 'dict:slashCmd.compact.description',
        argumentHint: 'dict:slashCmd.compact.argumentHint',
      },
      {
        name: 'goal',
        description: 'dict:slashCmd.goal.description',
        argumentHint: 'dict:slashCmd.goal.argumentHint',
      },
    ]);
    expect(merged.find((command) => command.name === 'review')?.argumentHint).toBe(
      'dict:slashCmd.review.argumentHint',
    );
    const names = merged.map((command) => command.name);
    expect(names.filter((name) => name === 'compact')).toHaveLength(1);
    expect(names).toContain('mcp');
    expect(names).toContain('vim');
    expect(names.indexOf('mcp')).toBeGreaterThan(names.indexOf('goal'));
  });
});

describe('what a command does', () => {
  it.each([
    ['cost', { kind: 'panel', panel: 'cost' }],
    ['help', { kind: 'panel', panel: 'help' }],
    ['plugins', { kind: 'settings', tab: 'plugins' }],
    ['doctor', { kind: 'settings', tab: 'diagnostics' }],
    ['memory', { kind: 'settings', tab: 'memory' }],
    ['compact', { kind: 'send' }],
    ['deploy', { kind: 'send' }],
  ])('/%s → %j', (name, handling) => {
    expect(commandHandling(name)).toEqual(handling);
  });
});
