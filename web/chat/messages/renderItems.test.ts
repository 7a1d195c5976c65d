import { describe, expect, it } from 'vitest';
import { translate, type TranslationParams } from '../../i18n';
import type { ToolUseMessage, UIMessage } from '../../conversation/types';
import { buildRenderItems } from './renderItems';
import { changedLineCount, groupSummary, imagePathsIn, toolStatus } from './toolText';
import { agentStatus, cleanAgentResult } from './agentStatus';

const t = (key: string, params?: TranslationParams) => translate('en', key, params);
let counter = 0;
const call = (toolName: string, extra: Partial<ToolUseMessage> = {}): ToolUseMessage => {
  counter += 1;
  return {
    id: `m${counter}`,
    type: 'tool_use',
    toolName,
    toolUseId: `t${counter}`,
    input: {},
    isPending: false,
    timestamp: counter,
    ...extra,
  };
};
const result = (toolUseId: string, extra: Record<string, unknown> = {}): UIMessage => ({
  id: `r-${toolUseId}`,
  type: 'tool_result',
  toolUseId,
  content: 'ok',
  isError: false,
  timestamp: 0,
  ...extra,
});
const text = (content: string): UIMessage => ({
  id: `a-${content}`,
  type: 'assistant_text',
  content,
  timestamp: 0,
});

function kinds(messages: UIMessage[], pending: string | null = null) {
  return buildRenderItems(messages, pending).items.map((item) =>
    item.kind === 'tool_group'
      ? `group(${item.toolCalls.map((c) => c.toolName).join(',')})`
      : item.message.type,
  );
}

describe('buildRenderItems', () => {
  it('groups consecutive calls, hides their results and blank replies, and never mixes agents with tools', () => {
    const read = call('Read');
    const edit = call('Edit');
    const agent = call('Agent');
    const child = call('Bash', { parentToolUseId: agent.toolUseId });
    const bash = call('Bash');
    expect(
      kinds([
        read,
        result(read.toolUseId),
        edit,
        agent,
        child,
        result(child.toolUseId, { parentToolUseId: agent.toolUseId }),
        text('   '),
        bash,
        text('done'),
        result('unknown-call'),
      ]),
    ).toEqual(['group(Read,Edit)', 'group(Agent)', 'group(Bash)', 'assistant_text', 'tool_result']);
  });

  it('nests calls made inside a sub-agent under it', () => {
    const agent = call('Agent');
    const child = call('Read', { parentToolUseId: agent.toolUseId });
    const model = buildRenderItems([agent, child]);
    expect(model.childrenByParent.get(agent.toolUseId)).toEqual([child]);
  });

  it('shows an answered question and the one being asked, and hides other unanswered questions', () => {
    const answered = call('AskUserQuestion');
    const stale = call('AskUserQuestion');
    const asked = call('AskUserQuestion');
    const messages = [answered, result(answered.toolUseId), stale, asked];
    const shown = (pending: string | null) =>
      buildRenderItems(messages, pending).items.map((item) =>
        item.kind === 'message' ? item.message.id : item.id,
      );
    expect(shown(null)).toEqual([answered.id, asked.id]);
    expect(shown(stale.toolUseId)).toEqual([answered.id, stale.id]);
  });
});

describe('tool words', () => {
  it('summarises a group per tool in order of first appearance', () => {
    expect(groupSummary([call('Read'), call('Edit'), call('Read')], t)).toBe('Read 2 files, edited a file');
    expect(groupSummary([call('Bash'), call('Bash'), call('Glob'), call('Mystery')], t)).toBe(
      'ran 2 commands, found files, Mystery (1)',
    );
  });

  it.each([
    ['no result, Write', call('Write', { isPending: true }), undefined, 'pending', 'Generating content'],
    ['no result, MultiEdit', call('MultiEdit'), undefined, 'pending', 'Preparing edit'],
    [
      'error result',
      call('Read'),
      { content: '\u001b[31mfatal:\u001b[0m   bad\n more', isError: true },
      'error',
      'fatal: bad',
    ],
    ['Bash result', call('Bash'), { content: 'a\nb' }, 'done', ''],
    ['multi-line', call('Grep'), { content: 'a\nb\nc\n' }, 'done', '3 lines output'],
    ['one long line', call('Grep'), { content: 'x'.repeat(40) }, 'done', `${'x'.repeat(36)}…`],
  ])('status: %s', (_name, toolCall, outcome, kind, label) => {
    const done = outcome
      ? (result(toolCall.toolUseId, outcome) as Extract<UIMessage, { type: 'tool_result' }>)
      : undefined;
    expect(toolStatus(toolCall, done, t)).toEqual({ kind, label });
  });

  it('counts changed lines position by position', () => {
    expect(changedLineCount('a\nb\nc', 'a\nB\nc\nd')).toBe(2);
  });

  it('finds absolute image paths once', () => {
    expect(
      imagePathsIn(
        'saved /tmp/a.png and "C:\\shots\\b.JPG", again `/tmp/a.png`; not x/rel.png or /tmp/c.txt',
      ),
    ).toEqual(['/tmp/a.png', 'C:\\shots\\b.JPG']);
  });
});

describe('agent cards', () => {
  it.each([
    [
      'notification decides first',
      { notification: { status: 'failed' }, result: { content: 'fine' } },
      'failed',
    ],
    [
      'launch acknowledgement is running',
      { result: { content: 'Async agent launched successfully. id=1' } },
      'running',
    ],
    ['an error result fails', { result: { content: 'nope', isError: true } }, 'failed'],
    ['a plain result is done', { result: { content: [{ type: 'text', text: 'report' }] } }, 'done'],
    ['children mean running', { hasChildren: true }, 'running'],
    ['nothing yet is starting', {}, 'starting'],
  ])('%s', (_name, input, expected) => {
    const {
      notification,
      result: outcome,
      hasChildren,
    } = input as {
      notification?: { status: string };
      result?: Record<string, unknown>;
      hasChildren?: boolean;
    };
    expect(
      agentStatus({
        notification: notification as never,
        result: outcome ? (result('t', outcome) as never) : undefined,
        streaming: false,
        hasChildren: !!hasChildren,
      }),
    ).toBe(expected);
  });

  it('cleans bookkeeping out of the result shown in the dialog', () => {
    expect(
      cleanAgentResult('agentId: 7\nReport\n\n\n\nMore\n<usage>total_tokens: 5</usage>\ntool_uses: 3'),
    ).toBe('Report\n\nMore');
  });
});
