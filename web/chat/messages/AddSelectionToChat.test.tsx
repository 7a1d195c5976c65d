import { act, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../i18n';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { Composer } from '../composer/Composer';
import { planSend } from '../composer/sendPlan';
import { sessionReferences, useReferenceStore } from '../composer/referenceStore';
import { AddSelectionToChat } from './AddSelectionToChat';
import { quoteOfSelection } from './chatSelection';

function Conversation() {
  const root = useRef<HTMLDivElement>(null);
  return (
    <>
      <div ref={root}>
        <div data-quote-source="user" data-message-id="u1">
          Please rename <b>the helper</b> everywhere
        </div>
        <div data-quote-source="assistant" data-message-id="a1">
          <p>Renamed it in three files.</p>
        </div>
        <div data-testid="tool-output">tool output</div>
      </div>
      <div data-testid="outside">elsewhere</div>
      <AddSelectionToChat sessionId="s1" root={root} />
      <Composer sessionId="s1" />
    </>
  );
}

/** Selects from the start of one element's text to the end of another's, as a drag would. */
async function select(from: Node, to: Node) {
  await act(async () => {
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    const range = document.createRange();
    range.setStart(from, 0);
    range.setEnd(to, to.textContent?.length ?? 0);
    selection.addRange(range);
    document.dispatchEvent(new Event('selectionchange'));
    await Promise.resolve();
  });
}

const textIn = (text: string) => screen.getByText(text, { exact: false }).firstChild!;

beforeEach(() => {
  setLocale('en');
  useReferenceStore.setState({ bySession: {} });
  stubFetch((method, path) => jsonResponse(404, { message: `${method} ${path}` }));
});

describe('quote of a chat selection', () => {
  it.each([
    [
      'inside one user message',
      () => [textIn('Please rename'), screen.getByText('the helper').firstChild!],
      { messageId: 'u1', role: 'user', quote: 'Please rename the helper' },
    ],
    [
      'inside an assistant message',
      () => [textIn('Renamed it'), textIn('Renamed it')],
      { messageId: 'a1', role: 'assistant', quote: 'Renamed it in three files.' },
    ],
    ['across two messages', () => [textIn('Please rename'), textIn('Renamed it')], null],
    [
      'outside any message',
      () => [screen.getByTestId('tool-output').firstChild!, screen.getByTestId('tool-output').firstChild!],
      null,
    ],
  ] as const)('%s', async (_case, ends, expected) => {
    render(<Conversation />);
    const [from, to] = ends();
    await select(from, to);
    expect(quoteOfSelection(document.getSelection(), document.body)).toEqual(expected);
  });
});

describe('"Add to chat"', () => {
  it('turns the selection into a reference chip naming its source, and the reference travels with the next message', async () => {
    render(<Conversation />);
    expect(screen.queryByTestId('add-selection-to-chat')).toBeNull();
    await select(textIn('Renamed it'), textIn('Renamed it'));
    fireEvent.click(screen.getByRole('button', { name: 'Add to chat' }));

    expect(screen.queryByTestId('add-selection-to-chat')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Message' }));
    const chip = screen.getByTestId('composer-reference');
    expect(chip.textContent).toContain('Assistant message');
    expect(chip.textContent).toContain('Renamed it in three files.');
    expect(sessionReferences('s1')).toEqual([
      expect.objectContaining({
        kind: 'chat-selection',
        messageId: 'a1',
        sourceRole: 'assistant',
        quote: 'Renamed it in three files.',
      }),
    ]);

    const plan = planSend('', [], sessionReferences('s1'), {
      teamMember: false,
      referencesOnlyText: (count) => `Added ${count} references`,
    });
    expect(plan).toMatchObject({
      kind: 'send',
      displayContent: 'Added 1 references',
      content: 'Referenced chat context:\nAssistant message:\n```\nRenamed it in three files.\n```',
      attachments: [],
    });
  });

  it('is not offered for a selection outside the conversation', async () => {
    render(<Conversation />);
    await select(screen.getByTestId('outside').firstChild!, screen.getByTestId('outside').firstChild!);
    expect(screen.queryByTestId('add-selection-to-chat')).toBeNull();
  });
});
