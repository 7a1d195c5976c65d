import { describe, expect, it } from 'vitest';
import type { UIMessage } from '../../conversation/types';
import { classifyDiffLine, diffLinesOf, diffWindow, displayPath } from './diffLines';
import { forkAnchors } from './forkAnchors';
import { placeChangeCards } from './placement';
import { deriveTurns, matchCheckpoints, readCheckpoints, type TurnCheckpoint } from './turns';
import { buildRenderItems } from '../messages/renderItems';

let clock = 0;
const user = (id: string, content: string, extra: Partial<UIMessage> = {}): UIMessage =>
  ({ id, type: 'user_text', content, timestamp: ++clock, ...extra }) as UIMessage;
const reply = (id: string, extra: Partial<UIMessage> = {}): UIMessage =>
  ({ id, type: 'assistant_text', content: 'ok', timestamp: ++clock, ...extra }) as UIMessage;
const tool = (id: string): UIMessage =>
  ({ id, type: 'tool_use', toolName: 'Edit', toolUseId: `t-${id}`, input: {}, isPending: false, timestamp: ++clock }) as UIMessage;
const thinking = (id: string): UIMessage => ({ id, type: 'thinking', content: '…', timestamp: ++clock }) as UIMessage;

const checkpoint = (id: string, index: number, code: Partial<TurnCheckpoint['code']> = {}): TurnCheckpoint => ({
  target: { targetUserMessageId: id, userMessageIndex: index },
  code: { available: true, filesChanged: ['a.txt'], insertions: 1, deletions: 0, ...code },
});

describe('turns', () => {
  const messages = [
    user('u1', 'first', { modelContent: '@"/w/a" first', transcriptMessageId: 'tu1' } as Partial<UIMessage>),
    thinking('th1'),
    tool('c1'),
    reply('r1', { transcriptMessageId: 'tr1' } as Partial<UIMessage>),
    user('u2', 'no answer yet'),
    thinking('th2'),
    user('u3', 'pending', { pending: true } as Partial<UIMessage>),
    user('u4', 'third'),
    reply('r4'),
  ];

  it('count sent user messages that got a response, indexed among sent ones', () => {
    expect(deriveTurns(messages).map((turn) => [turn.messageId, turn.userMessageIndex, turn.expectedContent, turn.endIndex])).toEqual([
      ['u1', 0, '@"/w/a" first', 3],
      ['u4', 2, 'third', 8],
    ]);
  });

  it('match checkpoints by id (page or transcript), else by index; drop unavailable and empty ones', () => {
    const turns = deriveTurns(messages);
    const matched = matchCheckpoints(turns, [
      checkpoint('tu1', 9), // transcript id wins over a wrong index
      checkpoint('gone-after-reload', 2), // only the index still fits
      checkpoint('u2', 1), // a turn without a response has no card
    ]);
    expect(matched.map((m) => [m.turn.messageId, m.isLatest])).toEqual([
      ['u1', false],
      ['u4', true],
    ]);
    expect(matchCheckpoints(turns, [checkpoint('u4', 2, { available: false })])).toEqual([]);
    expect(matchCheckpoints(turns, [checkpoint('u4', 2, { filesChanged: [] })])).toEqual([]);
  });

  it('ignore checkpoint entries with a missing or mistyped field', () => {
    const good = checkpoint('u1', 0);
    expect(
      readCheckpoints([
        good,
        { ...good, target: { userMessageIndex: 0 } },
        { ...good, code: { ...good.code, insertions: '1' } },
        { ...good, code: { ...good.code, filesChanged: [3] } },
        null,
      ]),
    ).toEqual([good]);
    expect(readCheckpoints('nope')).toEqual([]);
  });

  it('place a card after the last rendered item of its turn', () => {
    const list = [user('u1', 'go'), tool('c1'), tool('c2'), reply('r1'), user('u2', 'again'), tool('c3')];
    const turns = deriveTurns(list);
    const model = buildRenderItems(list);
    const placed = placeChangeCards(model.items, list, matchCheckpoints(turns, [checkpoint('u1', 0), checkpoint('u2', 1)]));
    expect([...placed.entries()].map(([item, card]) => [item, card.turn.messageId])).toEqual([
      ['r1', 'u1'],
      [model.items[model.items.length - 1].id, 'u2'],
    ]);
  });

  it('offer forks only on stored user and assistant texts', () => {
    const list = [user('u1', 'go', { transcriptMessageId: 'T1' } as Partial<UIMessage>), tool('c1'), reply('r1'), reply('r2', { transcriptMessageId: 'T2' } as Partial<UIMessage>)];
    expect([...forkAnchors(list, deriveTurns(list))]).toEqual([
      ['u1', 'T1'],
      ['r2', 'T2'],
    ]);
  });
});

describe('diff lines', () => {
  it.each([
    ['diff --git a/x b/x', 'header', 'diff --git a/x b/x'],
    ['--- a/x', 'header', '--- a/x'],
    ['+++ b/x', 'header', '+++ b/x'],
    ['@@ -1,2 +1,2 @@', 'hunk', '@@ -1,2 +1,2 @@'],
    ['+added', 'added', 'added'],
    ['-removed', 'removed', 'removed'],
    ['++x', 'added', '+x'],
    ['--x', 'removed', '-x'],
    [' same', 'context', 'same'],
    ['', 'context', ''],
  ])('%j is %s', (line, kind, text) => {
    expect(classifyDiffLine(line)).toMatchObject({ kind, text });
  });

  it.each([
    [100, false, 100, true],
    [3000, false, 2000, true],
    [3000, true, 3000, true],
    [6000, false, 2000, true],
    [6000, true, 6000, false],
  ])('%d lines, all=%s → %d shown, highlighted %s', (total, all, shown, highlight) => {
    expect(diffWindow(total, all)).toEqual({ shown, highlight });
  });

  it('drops only the trailing empty line', () => {
    expect(diffLinesOf('a\n\nb\n')).toEqual(['a', '', 'b']);
  });

  it.each([
    ['/w/src/a.ts', '/w', 'src/a.ts'],
    ['/W/Src/a.ts', '/w/src/', 'a.ts'],
    ['C:\\work\\a.ts', 'c:\\Work', 'a.ts'],
    ['/w', '/w', ''],
    ['/other/a.ts', '/w', '/other/a.ts'],
    ['/wx/a.ts', '/w', '/wx/a.ts'],
    ['src\\a.ts', '/w', 'src/a.ts'],
    ['/w/a.ts', null, '/w/a.ts'],
  ])('%s in %s shows as %j', (path, workDir, shown) => {
    expect(displayPath(path, workDir)).toBe(shown);
  });
});
