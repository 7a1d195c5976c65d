import { describe, expect, it } from 'vitest';
import type { SlashCommand } from '../../conversation/types';
import { formatDuration, formatPercent } from './format';
import { helpLayout } from './helpGroups';
import { isValidInspection, type Inspection } from './inspection';
import { contextRoom, isDeferredCategory, outputBarPercent, usageFigures } from './usageView';
import { initialInspectorTab } from './SessionInspector';

const status = { sessionId: 's', workDir: '/w', permissionMode: 'default' };

describe('inspection answers', () => {
  it.each([
    [{ active: true, status }, true],
    [{ active: false, status: { ...status, model: 'm' } }, true],
    [{ active: 'yes', status }, false],
    [{ status }, false],
    [{ active: true, status: { sessionId: 's', workDir: '/w' } }, false],
    [{ active: true, status: { ...status, permissionMode: 3 } }, false],
    [{ active: true, status: [] }, false],
    [null, false],
    ['text', false],
  ])('%j valid: %s', (answer, valid) => {
    expect(isValidInspection(answer)).toBe(valid);
  });

  it.each([
    ['status', 'status'],
    ['cost', 'usage'],
    ['context', 'context'],
  ] as const)('/%s opens the %s tab', (command, tab) => {
    expect(initialInspectorTab(command)).toBe(tab);
  });
});

describe('usage figures', () => {
  const base: Inspection = { active: true, status };

  it('a process without finished turns shows the context snapshot', () => {
    const figures = usageFigures({
      ...base,
      usage: { source: 'process', totalInputTokens: 0, totalOutputTokens: 0, costDisplay: '$0.00' },
      context: {
        model: 'm1',
        rawMaxTokens: 200000,
        apiUsage: { input_tokens: 10, output_tokens: 5, cache_read_input_tokens: 3 },
      },
    })!;
    expect(figures).toMatchObject({
      snapshot: true,
      input: 10,
      output: 5,
      cacheRead: 3,
      cacheWrite: 0,
      costText: null,
      sourceKey: 'slash.inspector.usage.sourceSnapshot',
      apiDurationSeconds: null,
      spanSeconds: null,
    });
    expect(figures.models).toEqual([
      expect.objectContaining({ displayName: 'm1', inputTokens: 10, contextWindow: 200000 }),
    ]);
  });

  it('a transcript with cache tokens and unknown prices', () => {
    const figures = usageFigures({
      ...base,
      usage: {
        source: 'transcript',
        totalInputTokens: 100,
        totalOutputTokens: 20,
        totalCacheReadInputTokens: 50,
        totalCacheCreationInputTokens: 7,
        totalDuration: 75,
        totalAPIDuration: 12,
        costDisplay: '$0.12',
        hasUnknownModelCost: true,
      },
      context: { apiUsage: { input_tokens: 999 } },
    })!;
    expect(figures).toMatchObject({
      snapshot: false,
      input: 100,
      cacheRead: 50,
      cacheWrite: 7,
      costText: '$0.12',
      sourceKey: 'slash.inspector.usage.sourceTranscript',
      apiDurationSeconds: null,
      spanKey: 'slash.inspector.usage.span',
      spanSeconds: 75,
    });
    expect(figures.notices.map((notice) => notice.key)).toEqual([
      'slash.inspector.usage.transcriptNotice',
      'slash.inspector.usage.unknownCost',
    ]);
  });

  it('no usage, no figures', () => {
    expect(usageFigures(base)).toBeNull();
  });

  it.each([
    [0, 0, 4],
    [100, 1, 4],
    [100, 50, 50],
    [100, 500, 100],
  ])('output bar for %d in / %d out is %d%%', (input, output, width) => {
    expect(outputBarPercent(input, output)).toBe(width);
  });

  it.each([
    {
      name: 'the free-space category is the one free figure',
      analysis: {
        rawMaxTokens: 200_000,
        totalTokens: 3_508,
        categories: [
          { id: 'messages', name: '消息', tokens: 3_508 },
          { id: 'freeSpace', name: '可用空间', tokens: 156_492 },
          { id: 'autocompactBuffer', name: '自动压缩预留', tokens: 40_000 },
        ],
      },
      room: { free: 156_492, reserve: 40_000 },
    },
    {
      name: 'without category ids the window minus what is used',
      analysis: { rawMaxTokens: 200_000, totalTokens: 3_508, categories: [{ name: 'Free space', tokens: 156_492 }] },
      room: { free: 196_492, reserve: 0 },
    },
    { name: 'nothing known', analysis: {}, room: { free: 0, reserve: 0 } },
  ])('context room: $name', ({ analysis, room }) => {
    expect(contextRoom(analysis)).toEqual(room);
  });

  it.each([
    [{ name: 'Free space' }, true],
    [{ name: 'Autocompact buffer' }, true],
    [{ name: 'Messages', isDeferred: true }, true],
    [{ name: 'Messages' }, false],
  ])('%j deferred: %s', (category, deferred) => {
    expect(isDeferredCategory(category)).toBe(deferred);
  });
});

describe('texts', () => {
  it.each([
    [0, 'en', '0s'],
    [42.4, 'en', '42s'],
    [75, 'en', '1m 15s'],
    [120, 'en', '2m'],
    [-3, 'en', '0s'],
    [undefined, 'en', '0s'],
    [0, 'zh', '0 秒'],
    [75, 'zh', '1 分 15 秒'],
    [120, 'zh', '2 分'],
  ])('%s seconds in %s → %s', (seconds, locale, text) => {
    expect(formatDuration(seconds, locale)).toBe(text);
  });

  it.each([
    [0, '0%'],
    [3, '3%'],
    [3.14, '3.1%'],
    [9.96, '10.0%'],
    [12.6, '13%'],
    [140, '100%'],
    [-5, '0%'],
  ])('%s → %s', (value, text) => {
    expect(formatPercent(value)).toBe(text);
  });
});

describe('help panel groups', () => {
  const named = (...names: string[]): SlashCommand[] => names.map((name) => ({ name, description: name }));

  it('shows fixed groups in their order with only offered commands, then twelve more', () => {
    const extra = Array.from({ length: 20 }, (_, index) => `extra${index}`);
    const layout = helpLayout(named('cost', 'help', 'clear', ...extra, 'mcp'));
    expect(layout.groups.map((group) => [group.key, group.commands.map((c) => c.name)])).toEqual([
      ['slash.help.group.context', ['clear', 'cost']],
      ['slash.help.group.desktop', ['mcp', 'help']],
      ['slash.help.group.more', extra.slice(0, 12)],
    ]);
    expect(layout.moreHidden).toBe(8);
  });

  it('no "More" group when every command is grouped', () => {
    expect(helpLayout(named('init', 'pr'))).toEqual({
      groups: [{ key: 'slash.help.group.project', commands: named('init', 'pr') }],
      moreHidden: 0,
    });
  });
});
