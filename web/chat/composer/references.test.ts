import { describe, expect, it } from 'vitest';
import { addReference, buildReferenceBlock, fenceQuote, referenceAttachments, type ContextReference } from './references';
import { planSend } from './sendPlan';

const file = (path: string, extra: Partial<ContextReference> = {}): ContextReference => ({
  id: `id-${path}-${Math.random()}`,
  kind: 'file',
  path,
  name: path.split('/').pop()!,
  ...extra,
});

describe('reference identity', () => {
  it.each<[string, ContextReference, ContextReference, boolean]>([
    ['files: same path replaces', file('a.ts'), file('a.ts', { absolutePath: '/w/a.ts' }), true],
    ['files: another path adds', file('a.ts'), file('b.ts'), false],
    [
      'selections: same lines and quote replace',
      file('a.ts', { kind: 'code-selection', lineStart: 1, lineEnd: 3, quote: 'x' }),
      file('a.ts', { kind: 'code-selection', lineStart: 1, lineEnd: 3, quote: 'x' }),
      true,
    ],
    [
      'selections: other lines add',
      file('a.ts', { kind: 'code-selection', lineStart: 1, lineEnd: 3, quote: 'x' }),
      file('a.ts', { kind: 'code-selection', lineStart: 2, lineEnd: 3, quote: 'x' }),
      false,
    ],
    [
      'chat selections of another message add',
      file('', { kind: 'chat-selection', messageId: 'm1', sourceRole: 'user', quote: 'q' }),
      file('', { kind: 'chat-selection', messageId: 'm2', sourceRole: 'user', quote: 'q' }),
      false,
    ],
  ])('%s', (_name, first, second, replaced) => {
    const list = addReference(addReference([], first), second);
    expect(list).toHaveLength(replaced ? 1 : 2);
    expect(list[list.length - 1]).toBe(second);
  });

  it('a replacement keeps its place in the list', () => {
    const a = file('a.ts');
    const b = file('b.ts');
    const a2 = file('a.ts', { absolutePath: '/w/a.ts' });
    expect(addReference([a, b], a2)).toEqual([a2, b]);
  });
});

describe('the reference block', () => {
  it('fences a quote with one back-tick more than its longest run', () => {
    expect(fenceQuote('a ```` b', 'ts')).toBe('`````ts\na ```` b\n`````');
    expect(fenceQuote('plain', '')).toBe('```\nplain\n```');
  });

  it('lists workspace context with lines, comment and language, then chat context', () => {
    const block = buildReferenceBlock([
      file('src/app.tsx', { kind: 'code-comment', lineStart: 4, lineEnd: 9, note: 'why?', quote: 'const a = 1;' }),
      file('notes.md'), // a plain file mention travels only as an attachment
      file('', { kind: 'chat-selection', sourceRole: 'assistant', quote: 'earlier answer' }),
    ]);
    expect(block).toBe(
      [
        'Referenced workspace context:',
        '@"src/app.tsx":L4-L9:',
        'Comment: why?',
        '```tsx\nconst a = 1;\n```',
        'Referenced chat context:',
        'Assistant message:',
        '```\nearlier answer\n```',
      ].join('\n'),
    );
  });

  it('sends non-chat references as file attachments with their absolute path', () => {
    expect(
      referenceAttachments([
        file('src', { absolutePath: '/w/src', isDirectory: true }),
        file('', { kind: 'chat-selection', quote: 'q' }),
      ]),
    ).toEqual([{ type: 'file', name: 'src', path: '/w/src', isDirectory: true }]);
  });
});

describe('what a send does', () => {
  const options = { teamMember: false, referencesOnlyText: (count: number) => `Added ${count} references` };

  it('only a chat selection: the chat shows the count, the model gets the block', () => {
    const plan = planSend('  ', [], [file('', { kind: 'chat-selection', sourceRole: 'user', quote: 'hi' })], options);
    expect(plan).toMatchObject({
      kind: 'send',
      displayContent: 'Added 1 references',
      content: 'Referenced chat context:\nUser message:\n```\nhi\n```',
      attachments: [],
    });
  });

  it.each([
    ['/cost', { kind: 'panel', panel: 'cost' }],
    [' /plugins ', { kind: 'settings', tab: 'plugins' }],
  ])('%j opens %j instead of sending', (text, handling) => {
    expect(planSend(text, [], [], options)).toEqual({ kind: 'local', handling });
  });

  it('commands with arguments and agent commands are sent', () => {
    expect(planSend('/cost now', [], [], options).kind).toBe('send');
    expect(planSend('/compact', [], [], options).kind).toBe('send');
  });

  it('nothing to send', () => {
    expect(planSend(' ', [], [], options)).toEqual({ kind: 'nothing' });
    expect(planSend('', [{ id: 'a', type: 'file', name: 'x', path: '/x' }], [], { ...options, teamMember: true })).toEqual({
      kind: 'nothing',
    });
  });

  it('attachments lose their page-only fields on the wire', () => {
    const plan = planSend('see', [{ id: 'att-1', type: 'image', name: 'p.png', data: 'data:x', previewUrl: 'data:x' }], [], options);
    expect(plan).toMatchObject({ attachments: [{ type: 'image', name: 'p.png', data: 'data:x' }] });
    if (plan.kind === 'send') expect(plan.attachments[0]).not.toHaveProperty('previewUrl');
  });
});
