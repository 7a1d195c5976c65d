import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { jsonResponse, stubFetch } from '../test/fetchStub';
import { useTabStore } from '../state/tabStore';
import {
  connectToSession,
  disconnectSession,
  getSession,
  handleServerMessage,
  modelTextOf,
  sendMessage,
  useConversationStore,
} from './conversationStore';
import { FakeSocket } from './fakeSocket.test-support';
import { publishSessionFacts } from './hostLinks';
import { setSessionTasks } from './taskList';
import type { Frame, UIMessage } from './types';

let storedTranscript: unknown[] = [];

beforeEach(() => {
  FakeSocket.opened = [];
  storedTranscript = [];
  vi.useFakeTimers();
  vi.stubGlobal('WebSocket', FakeSocket);
  stubFetch((method, path) => {
    if (path.endsWith('/messages'))
      return jsonResponse(200, { messages: storedTranscript, taskNotifications: [] });
    if (path.endsWith('/slash-commands')) return jsonResponse(200, { commands: [] });
    if (path.startsWith('/api/tasks/')) return jsonResponse(200, { tasks: [] });
    return jsonResponse(404, { error: `no route ${method} ${path}` });
  });
});

afterEach(() => {
  for (const id of Object.keys(useConversationStore.getState().sessions)) disconnectSession(id);
  vi.useRealTimers();
});

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
}

async function openSession(id = 's1') {
  const connecting = connectToSession(id);
  const socket = FakeSocket.opened[FakeSocket.opened.length - 1];
  socket.open();
  socket.deliver({ type: 'connected' });
  await connecting;
  await settle();
  return socket;
}

function feed(id: string, frames: Frame[]) {
  for (const frame of frames) handleServerMessage(id, frame);
}

const shape = (messages: UIMessage[]) =>
  messages.map((m) =>
    m.type === 'assistant_text' || m.type === 'user_text' || m.type === 'thinking'
      ? `${m.type}:${m.content}`
      : m.type === 'tool_use'
        ? `tool_use:${m.toolName}:${m.isPending ? 'pending' : 'done'}`
        : m.type,
  );

describe('streaming text', () => {
  it('applies ten deltas that arrive within 50 ms as one update', async () => {
    await openSession();
    feed('s1', [
      { type: 'status', state: 'streaming' },
      { type: 'content_start', blockType: 'text' },
    ]);
    let updates = 0;
    let previous = getSession('s1').streamingText;
    const stop = useConversationStore.subscribe((store) => {
      if (store.sessions.s1.streamingText !== previous) updates += 1;
      previous = store.sessions.s1.streamingText;
    });
    for (let index = 0; index < 10; index += 1) feed('s1', [{ type: 'content_delta', text: `${index}` }]);
    expect(getSession('s1').streamingText).toBe('');
    await vi.advanceTimersByTimeAsync(50);
    stop();
    expect(updates).toBe(1);
    expect(getSession('s1').streamingText).toBe('0123456789');
  });

  it('keeps streaming through a tool status and commits the text once when the turn goes idle', async () => {
    await openSession();
    feed('s1', [
      { type: 'status', state: 'streaming' },
      { type: 'content_start', blockType: 'text' },
      { type: 'content_delta', text: 'Hello ' },
      { type: 'status', state: 'tool_executing' },
      { type: 'content_delta', text: 'world' },
    ]);
    expect(getSession('s1').chatState).toBe('streaming');
    expect(getSession('s1').streamingText).toBe('Hello ');
    feed('s1', [{ type: 'status', state: 'idle' }]);
    expect(shape(getSession('s1').messages)).toEqual(['assistant_text:Hello world']);
    expect(getSession('s1').streamingText).toBe('');
  });
});

describe('frames', () => {
  const cases: {
    name: string;
    frames: Frame[];
    messages: string[];
    state?: Partial<Record<string, unknown>>;
  }[] = [
    {
      name: 'a tool call streams its input, completes and gets its result',
      frames: [
        { type: 'content_start', blockType: 'tool_use', toolUseId: 't1', toolName: 'Read' },
        { type: 'content_delta', toolInput: '{"file_path": "/a/b.txt"' },
        { type: 'tool_use_complete', toolUseId: 't1', toolName: 'Read', input: { file_path: '/a/b.txt' } },
        { type: 'tool_result', toolUseId: 't1', content: 'text', isError: false },
      ],
      messages: ['tool_use:Read:done', 'tool_result'],
      state: { chatState: 'thinking', activeToolUseId: null },
    },
    {
      name: 'text before a tool call becomes its own reply',
      frames: [
        { type: 'content_start', blockType: 'text' },
        { type: 'content_delta', text: 'Looking.' },
        { type: 'content_start', blockType: 'tool_use', toolUseId: 't1', toolName: 'Glob' },
      ],
      messages: ['assistant_text:Looking.', 'tool_use:Glob:pending'],
      state: { chatState: 'tool_executing', activeToolName: 'Glob' },
    },
    {
      name: 'reasoning pieces join one thinking message',
      frames: [
        { type: 'thinking', text: 'a' },
        { type: 'thinking', text: 'b' },
      ],
      messages: ['thinking:ab'],
      state: { chatState: 'thinking' },
    },
    {
      name: 'an AskUserQuestion prompt waits without a permission card',
      frames: [
        {
          type: 'permission_request',
          requestId: 'r1',
          toolName: 'AskUserQuestion',
          toolUseId: 't9',
          input: {},
        },
      ],
      messages: [],
      state: { chatState: 'permission_pending' },
    },
    {
      name: 'other permission prompts add a card',
      frames: [{ type: 'permission_request', requestId: 'r1', toolName: 'Bash', toolUseId: 't9', input: {} }],
      messages: ['permission_request'],
      state: { chatState: 'permission_pending' },
    },
    {
      name: 'an error ends the turn and drops a compacting card',
      frames: [
        { type: 'status', state: 'compacting' },
        { type: 'error', code: 'CLI_ERROR', message: 'boom' },
      ],
      messages: ['error'],
      state: { chatState: 'idle' },
    },
    {
      name: 'compaction boundary completes the compacting card',
      frames: [
        { type: 'status', state: 'compacting' },
        {
          type: 'system_notification',
          subtype: 'compact_boundary',
          data: { trigger: 'auto', pre_tokens: 900 },
        },
      ],
      messages: ['compact_summary'],
      state: { chatState: 'thinking' },
    },
    {
      name: 'a compact summary without the preamble is ignored',
      frames: [{ type: 'system_notification', subtype: 'compact_summary', message: 'just text' }],
      messages: [],
    },
    {
      name: 'unknown frames and ignored kinds change nothing',
      frames: [{ type: 'pong' }, { type: 'task_update' }, { type: 'something_new', x: 1 }],
      messages: [],
      state: { chatState: 'idle' },
    },
    {
      name: 'a background command gets a card; an agent task does not',
      frames: [
        {
          type: 'system_notification',
          subtype: 'task_started',
          data: { task_id: 'b1', task_type: 'local_bash', description: 'npm test' },
        },
        {
          type: 'system_notification',
          subtype: 'task_started',
          data: { taskId: 'a1', taskType: 'local_agent' },
        },
        {
          type: 'system_notification',
          subtype: 'task_notification',
          data: { task_id: 'b1', status: 'killed' },
        },
      ],
      messages: ['background_task'],
    },
  ];

  it.each(cases)('$name', async ({ frames, messages, state }) => {
    await openSession();
    feed('s1', frames);
    await vi.advanceTimersByTimeAsync(60);
    expect(shape(getSession('s1').messages)).toEqual(messages);
    for (const [field, value] of Object.entries(state ?? {})) {
      expect(getSession('s1')[field as keyof ReturnType<typeof getSession>]).toEqual(value);
    }
  });

  it('reads partial tool input fields as soon as their string is complete', async () => {
    await openSession();
    feed('s1', [
      { type: 'content_start', blockType: 'tool_use', toolUseId: 't1', toolName: 'Bash' },
      { type: 'content_delta', toolInput: '{"command": "ls -la", "descr' },
    ]);
    await vi.advanceTimersByTimeAsync(50);
    const call = getSession('s1').messages[0];
    expect(call.type === 'tool_use' && call.input).toEqual({ command: 'ls -la' });
    expect(call.type === 'tool_use' && call.partialInput).toBe('{"command": "ls -la", "descr');
  });

  it('stops the background task that TaskStop names', async () => {
    await openSession();
    feed('s1', [
      {
        type: 'system_notification',
        subtype: 'task_started',
        data: { task_id: 'b1', task_type: 'local_bash' },
      },
      { type: 'content_start', blockType: 'tool_use', toolUseId: 't2', toolName: 'TaskStop' },
      { type: 'tool_use_complete', toolUseId: 't2', toolName: 'TaskStop', input: { shell_id: 'b1' } },
      { type: 'tool_result', toolUseId: 't2', content: 'stopped', isError: false },
    ]);
    expect(getSession('s1').backgroundAgentTasks.b1.status).toBe('stopped');
  });
});

describe('history', () => {
  it('does not duplicate a streamed reply when the transcript is reloaded, and the reply gains its id', async () => {
    const socket = await openSession();
    sendMessage('s1', 'hi');
    expect(socket.sentFrames().filter((f) => f.type === 'user_message')).toEqual([
      { type: 'user_message', content: 'hi', attachments: [] },
    ]);
    storedTranscript = [
      { id: 'u1', type: 'user', content: 'hi', timestamp: '2026-01-01T00:00:00Z' },
      {
        id: 'a1',
        type: 'assistant',
        content: [{ type: 'text', text: 'Hello!' }],
        timestamp: '2026-01-01T00:00:01Z',
      },
    ];
    feed('s1', [
      { type: 'status', state: 'streaming' },
      { type: 'content_start', blockType: 'text' },
      { type: 'content_delta', text: 'Hello!' },
      { type: 'status', state: 'idle' },
      { type: 'message_complete', usage: { input_tokens: 3, output_tokens: 2 } },
    ]);
    await settle();
    await vi.advanceTimersByTimeAsync(800);
    const messages = getSession('s1').messages;
    expect(shape(messages)).toEqual(['user_text:hi', 'assistant_text:Hello!']);
    expect(
      messages.map((m) =>
        m.type === 'user_text' || m.type === 'assistant_text' ? m.transcriptMessageId : null,
      ),
    ).toEqual(['u1', 'a1']);
    expect(getSession('s1').tokenUsage).toMatchObject({ input_tokens: 3, output_tokens: 2 });
  });

  it('shows the stored conversation once when a fresh page opens the session', async () => {
    storedTranscript = [
      { id: 'u1', type: 'user', content: 'question', timestamp: 1 },
      { id: 'a1', type: 'assistant', content: 'answer', timestamp: 2 },
    ];
    await openSession();
    await settle();
    expect(shape(getSession('s1').messages)).toEqual(['user_text:question', 'assistant_text:answer']);
  });
});

describe('reconnection', () => {
  it('ends a turn cut off by a server restart and sends a message typed meanwhile exactly once', async () => {
    const first = await openSession();
    sendMessage('s1', 'long task');
    feed('s1', [
      { type: 'status', state: 'streaming' },
      { type: 'content_start', blockType: 'text' },
      { type: 'content_delta', text: 'Part' },
    ]);
    first.drop();
    sendMessage('s1', 'typed while down');
    await vi.advanceTimersByTimeAsync(1000);
    const second = FakeSocket.opened[FakeSocket.opened.length - 1];
    expect(second).not.toBe(first);
    second.open();
    second.deliver({ type: 'connected' });
    await settle();
    const userFrames = [...first.sentFrames(), ...second.sentFrames()].filter(
      (f) => f.type === 'user_message',
    );
    expect(userFrames.map((f) => f.content)).toEqual(['long task', 'typed while down']);
    expect(getSession('s1').connectionState).toBe('connected');
    expect(getSession('s1').chatState).toBe('idle');
    expect(shape(getSession('s1').messages)).toEqual([
      'user_text:long task',
      'assistant_text:Part',
      'user_text:typed while down',
    ]);
  });
});

describe('sending', () => {
  it('puts attached paths before the text the model receives', () => {
    expect(
      modelTextOf('  look ', [
        { type: 'file', path: '/a/b.ts' },
        { type: 'file', path: 'C:\\x y.txt' },
      ]),
    ).toBe('@"/a/b.ts" @"C:\\x y.txt" look');
    expect(modelTextOf('', [{ type: 'file', path: '/a' }])).toBe('@"/a" Please analyze the attached files.');
    expect(modelTextOf(' plain ', [])).toBe('plain');
  });

  it('titles a new session from its first message and summarises a finished task list before it', async () => {
    useTabStore.getState().openTab('s1', 'New Session');
    publishSessionFacts({ s1: { title: 'New Session', messageCount: 0 } });
    await openSession();
    setSessionTasks('s1', [{ id: '1', subject: 'Do it', status: 'completed' }]);
    sendMessage('s1', 'Fix the flaky login test. Then run the suite.');
    expect(useTabStore.getState().tabs.find((tab) => tab.sessionId === 's1')?.title).toBe(
      'Fix the flaky login test.',
    );
    expect(shape(getSession('s1').messages)).toEqual([
      'task_summary',
      'user_text:Fix the flaky login test. Then run the suite.',
    ]);
    expect(getSession('s1').chatState).toBe('thinking');
    expect(getSession('s1').statusVerb).not.toBe('');
  });
});

describe('lifetime', () => {
  it('closes the socket and forgets the conversation when its tab closes', async () => {
    useTabStore.getState().openTab('s1', 'Chat');
    const socket = await openSession();
    useTabStore.getState().closeTab('s1');
    expect(socket.readyState).toBe(3);
    expect(useConversationStore.getState().sessions.s1).toBeUndefined();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.opened).toHaveLength(1);
  });
});
