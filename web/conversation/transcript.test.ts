import { describe, expect, it } from 'vitest';
import { CONTINUATION_PREAMBLE } from './compaction';
import { convertTranscript } from './transcript';
import type { UIMessage } from './types';

function brief(messages: UIMessage[]) {
  return messages.map((m) => {
    switch (m.type) {
      case 'user_text':
        return { type: m.type, content: m.content, attachments: m.attachments?.map((a) => a.name) };
      case 'assistant_text':
      case 'thinking':
        return { type: m.type, content: m.content };
      case 'tool_use':
        return { type: m.type, tool: m.toolName, id: m.toolUseId };
      case 'tool_result':
        return { type: m.type, id: m.toolUseId, isError: m.isError };
      case 'compact_summary':
        return { type: m.type, summary: m.summary };
      case 'goal_event':
        return { type: m.type, action: m.action, objective: m.objective };
      default:
        return { type: m.type };
    }
  });
}

describe('convertTranscript', () => {
  it.each([
    {
      name: 'a plain exchange',
      stored: [
        { id: 'u', type: 'user', content: 'hi' },
        { id: 'a', type: 'assistant', content: 'hello', model: 'm' },
      ],
      expected: [
        { type: 'user_text', content: 'hi', attachments: undefined },
        { type: 'assistant_text', content: 'hello' },
      ],
    },
    {
      name: 'assistant blocks: reasoning, joined text, a tool call, then its result',
      stored: [
        {
          id: 'a',
          type: 'assistant',
          content: [
            { type: 'thinking', thinking: 'hmm' },
            { type: 'text', text: 'One ' },
            { type: 'text', text: 'two' },
            { type: 'tool_use', id: 't1', name: 'Glob', input: { pattern: '*' } },
          ],
        },
        {
          id: 'r',
          type: 'user',
          content: [{ type: 'tool_result', tool_use_id: 't1', content: 'x', is_error: true }],
        },
      ],
      expected: [
        { type: 'thinking', content: 'hmm' },
        { type: 'assistant_text', content: 'One two' },
        { type: 'tool_use', tool: 'Glob', id: 't1' },
        { type: 'tool_result', id: 't1', isError: true },
      ],
    },
    {
      name: 'leading path tokens become attachments',
      stored: [{ id: 'u', type: 'user', content: '@"/src/a.ts" @"/docs/b c.md" explain' }],
      expected: [{ type: 'user_text', content: 'explain', attachments: ['a.ts', 'b c.md'] }],
    },
    {
      name: 'background-task notifications and what follows them until the next user message are dropped',
      stored: [
        {
          id: 'n',
          type: 'user',
          content: [{ type: 'text', text: '<task-notification>done</task-notification>' }],
        },
        { id: 'a', type: 'assistant', content: 'noted' },
        { id: 'u', type: 'user', content: 'next' },
      ],
      expected: [{ type: 'user_text', content: 'next', attachments: undefined }],
    },
    {
      name: 'compaction texts become compaction cards and "Compacted" goes away',
      stored: [
        { id: 's', type: 'system', content: 'Conversation compacted' },
        {
          id: 'u',
          type: 'user',
          content: `${CONTINUATION_PREAMBLE}\nThe summary.\n\nContinue the conversation from where it left off`,
        },
        { id: 'c', type: 'user', content: '<local-command-stdout>Compacted</local-command-stdout>' },
      ],
      expected: [
        { type: 'compact_summary', summary: undefined },
        { type: 'compact_summary', summary: 'The summary.' },
      ],
    },
    {
      name: 'a goal command shows as typed and its output becomes a goal event',
      stored: [
        {
          id: 's1',
          type: 'system',
          content: '<command-name>/goal</command-name><command-args>ship it</command-args>',
        },
        {
          id: 's2',
          type: 'system',
          content: '<local-command-stdout>Goal set: ship it</local-command-stdout>',
        },
        { id: 's3', type: 'system', content: '<local-command-stdout>Goal cleared.</local-command-stdout>' },
      ],
      expected: [
        { type: 'user_text', content: '/goal ship it', attachments: undefined },
        { type: 'goal_event', action: 'created', objective: 'ship it' },
        { type: 'goal_event', action: 'cleared', objective: undefined },
      ],
    },
    {
      name: 'unknown kinds and broken entries are skipped, everything else still shows',
      stored: [
        { id: 'u', type: 'user', content: 'before' },
        null,
        'torn {"type": "assi',
        { id: 'x', type: 'usage', input_tokens: 4 },
        { id: 'y', type: 'assistant', content: 42 },
        {
          id: 'z',
          type: 'assistant',
          content: [null, 7, { type: 'mystery' }, { type: 'text', text: 'after' }],
        },
      ],
      expected: [
        { type: 'user_text', content: 'before', attachments: undefined },
        { type: 'assistant_text', content: 'after' },
      ],
    },
    {
      name: 'image blocks in a user message become image attachments',
      stored: [
        {
          id: 'u',
          type: 'user',
          content: [
            { type: 'text', text: 'what is this' },
            { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'AAAA' } },
          ],
        },
      ],
      expected: [{ type: 'user_text', content: 'what is this', attachments: ['image'] }],
    },
  ])('$name', ({ stored, expected }) => {
    expect(brief(convertTranscript(stored))).toEqual(expected);
  });

  it('keeps stored ids so a reload can be matched with live messages', () => {
    const [user, reply] = convertTranscript([
      { id: 'u1', type: 'user', content: 'q', timestamp: '2026-02-03T04:05:06Z' },
      { id: 'a1', type: 'assistant', content: [{ type: 'text', text: 'r' }] },
    ]);
    expect(user).toMatchObject({ transcriptMessageId: 'u1', timestamp: Date.parse('2026-02-03T04:05:06Z') });
    expect(reply).toMatchObject({ transcriptMessageId: 'a1' });
  });
});
