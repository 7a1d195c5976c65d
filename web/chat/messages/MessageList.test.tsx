import { render, screen } from '@testing-library/react';
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useConversationStore } from '../../conversation/conversationStore';
import { defaultConversationState, type UIMessage } from '../../conversation/types';
import { MessageList } from './MessageList';

function showConversation(
  sessionId: string,
  messages: UIMessage[],
  extra: Partial<ReturnType<typeof defaultConversationState>> = {},
) {
  useConversationStore.setState({
    sessions: { [sessionId]: { ...defaultConversationState(), messages, ...extra } },
  });
}

const userTexts = (count: number): UIMessage[] =>
  Array.from({ length: count }, (_, index) => ({
    id: `u${index}`,
    type: 'user_text',
    content: `message ${index}`,
    timestamp: index,
  }));

afterEach(() => useConversationStore.setState({ sessions: {} }));

describe('MessageList', () => {
  it.each([
    [119, 'off', 119],
    [120, 'on', undefined],
  ])('with %i short items virtual rendering is %s', (count, mode, rendered) => {
    showConversation(`s${count}`, userTexts(count));
    const { container } = render(<MessageList sessionId={`s${count}`} />);
    expect(screen.getByTestId('message-list').dataset.virtual).toBe(mode);
    const rows = container.querySelectorAll('.message-row').length;
    if (rendered !== undefined) expect(rows).toBe(rendered);
    else expect(rows).toBeLessThan(60);
  });

  it('shows streamed text as it arrives but announces only committed replies', () => {
    showConversation('s', userTexts(1));
    render(<MessageList sessionId="s" />);
    act(() => showConversation('s', userTexts(1), { streamingText: 'partial answ', chatState: 'streaming' }));
    expect(screen.getByTestId('streaming-reply').textContent).toContain('partial answ');
    expect(screen.getByTestId('message-announcer').textContent).toBe('');
    act(() =>
      showConversation('s', [
        ...userTexts(1),
        { id: 'a1', type: 'assistant_text', content: 'partial answer', timestamp: 2 },
      ]),
    );
    expect(screen.queryByTestId('streaming-reply')).toBeNull();
    expect(screen.getByTestId('message-announcer').textContent).toContain('partial answer');
  });

  it('shows the translated text of a known error code with the server message below', () => {
    showConversation('s', [{ id: 'e', type: 'error', code: 'CLI_ERROR', message: 'exit 3', timestamp: 1 }]);
    render(<MessageList sessionId="s" />);
    const error = screen.getByTestId('error-message');
    expect(error.textContent).toMatch(/处理过程中发生错误。|An error occurred during processing\./);
    expect(error.textContent).toContain('exit 3');
  });
});
