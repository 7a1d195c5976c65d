// The conversations of every open session: messages, the agent's activity, pending prompts. The
// socket's frames reach it through handleServerMessage; views read it and call the operations below.
import { create } from 'zustand';
import { useTabStore, type TabStatus } from '../state/tabStore';
import { registerConversationLinks } from '../state/conversationLinks';
import { pickActivityWord } from './activityWords';
import { appendAssistantText } from './assistantText';
import { deriveSessionTitle, isPlaceholderTitle } from './autoTitle';
import { isAgentTask, mergeTaskReport, readTaskReport } from './backgroundTasks';
import { extractCompactSummary, readCompactNumbers } from './compaction';
import {
  fetchSessionMessages,
  fetchSlashCommands,
  readSlashCommands,
  resetTaskList,
} from './conversationApi';
import {
  notifyComputerUsePermission,
  notifyPermissionRequest,
  notifyReplyCompleted,
} from './conversationNotifications';
import { lastTodoWrite, mergeHistoryIntoLive, replyAwaitsTranscriptId } from './historyMerge';
import { conversationHost, sessionFacts } from './hostLinks';
import { previewInput } from './partialJson';
import { getSessionModelChoice, storeSessionModelChoice, type ModelChoice } from './sessionRuntime';
import { sessionSocketManager } from './sessionSocketManager';
import {
  clearSessionTasks,
  isListComplete,
  loadSessionTasks,
  setSessionTasks,
  tasksFromTodos,
  tasksOf,
} from './taskList';
import { isEmptyDraft, readStoredDraft, storeDraft, type ComposerDraft } from './composerDrafts';
import { convertTranscript } from './transcript';
import {
  defaultConversationState,
  newMessageId,
  type ActiveGoal,
  type Attachment,
  type BackgroundTask,
  type ChatState,
  type ConversationState,
  type Frame,
  type GoalFields,
  type UIMessage,
} from './types';

export const DELTA_FLUSH_MS = 50;
export const RESYNC_RETRY_MS = 750;
const TASK_TOOLS = new Set(['TaskCreate', 'TaskUpdate', 'TaskGet', 'TaskList', 'TodoWrite']);
const STOP_TOOLS = new Set(['TaskStop', 'KillShell']);

interface StoreShape {
  sessions: Record<string, ConversationState>;
}

export const useConversationStore = create<StoreShape>(() => ({ sessions: {} }));

/** Per-session bookkeeping that views never read: buffers, timers, tool parentage. */
interface SessionRuntime {
  textBuffer: string;
  textTimer: ReturnType<typeof setTimeout> | null;
  toolBuffer: string;
  toolTimer: ReturnType<typeof setTimeout> | null;
  elapsedTimer: ReturnType<typeof setInterval> | null;
  resyncTimer: ReturnType<typeof setTimeout> | null;
  parentByToolUse: Map<string, string>;
  toolNameById: Map<string, string>;
  toolInputById: Map<string, Record<string, unknown>>;
  taskToolIds: Set<string>;
  committedReply: boolean;
  everConnected: boolean;
}

const runtimes = new Map<string, SessionRuntime>();

function runtime(sessionId: string): SessionRuntime {
  let found = runtimes.get(sessionId);
  if (!found) {
    found = {
      textBuffer: '',
      textTimer: null,
      toolBuffer: '',
      toolTimer: null,
      elapsedTimer: null,
      resyncTimer: null,
      parentByToolUse: new Map(),
      toolNameById: new Map(),
      toolInputById: new Map(),
      taskToolIds: new Set(),
      committedReply: false,
      everConnected: false,
    };
    runtimes.set(sessionId, found);
  }
  return found;
}

// --- reading and writing state -------------------------------------------------------------------

export function getSession(sessionId: string): ConversationState {
  return useConversationStore.getState().sessions[sessionId] ?? defaultConversationState();
}

function hasState(sessionId: string): boolean {
  return sessionId in useConversationStore.getState().sessions;
}

function update(
  sessionId: string,
  change: (state: ConversationState) => Partial<ConversationState> | null,
): void {
  useConversationStore.setState((store) => {
    const current = store.sessions[sessionId] ?? defaultConversationState();
    const patch = change(current);
    if (!patch) return store;
    return { sessions: { ...store.sessions, [sessionId]: { ...current, ...patch } } };
  });
}

function setTabStatus(sessionId: string, status: TabStatus): void {
  const tabs = useTabStore.getState();
  if (tabs.tabs.some((tab) => tab.sessionId === sessionId)) tabs.updateTabStatus(sessionId, status);
}

function applyTitle(sessionId: string, title: string): void {
  conversationHost().setSessionTitle(sessionId, title);
  const tabs = useTabStore.getState();
  if (tabs.tabs.some((tab) => tab.sessionId === sessionId)) tabs.updateTabTitle(sessionId, title);
}

// --- buffers and timers --------------------------------------------------------------------------

function flushTextBuffer(sessionId: string): void {
  const rt = runtime(sessionId);
  if (rt.textTimer !== null) clearTimeout(rt.textTimer);
  rt.textTimer = null;
  if (rt.textBuffer === '') return;
  const text = rt.textBuffer;
  rt.textBuffer = '';
  if (hasState(sessionId)) update(sessionId, (state) => ({ streamingText: state.streamingText + text }));
}

function flushToolBuffer(sessionId: string): void {
  const rt = runtime(sessionId);
  if (rt.toolTimer !== null) clearTimeout(rt.toolTimer);
  rt.toolTimer = null;
  if (rt.toolBuffer === '') return;
  const piece = rt.toolBuffer;
  rt.toolBuffer = '';
  update(sessionId, (state) => {
    const streamingToolInput = state.streamingToolInput + piece;
    const messages = state.messages.map((message) =>
      message.type === 'tool_use' && message.toolUseId === state.activeToolUseId
        ? {
            ...message,
            partialInput: streamingToolInput,
            input: previewInput(message.input, streamingToolInput),
          }
        : message,
    );
    return { streamingToolInput, messages };
  });
}

function dropToolBuffer(sessionId: string): void {
  const rt = runtime(sessionId);
  if (rt.toolTimer !== null) clearTimeout(rt.toolTimer);
  rt.toolTimer = null;
  rt.toolBuffer = '';
}

function bufferText(sessionId: string, text: string): void {
  const rt = runtime(sessionId);
  rt.textBuffer += text;
  if (rt.textTimer === null) rt.textTimer = setTimeout(() => flushTextBuffer(sessionId), DELTA_FLUSH_MS);
}

function bufferToolInput(sessionId: string, piece: string): void {
  const rt = runtime(sessionId);
  rt.toolBuffer += piece;
  if (rt.toolTimer === null) rt.toolTimer = setTimeout(() => flushToolBuffer(sessionId), DELTA_FLUSH_MS);
}

function startElapsedTimer(sessionId: string): void {
  stopElapsedTimer(sessionId);
  runtime(sessionId).elapsedTimer = setInterval(() => {
    update(sessionId, (state) => ({ elapsedSeconds: state.elapsedSeconds + 1 }));
  }, 1000);
}

function stopElapsedTimer(sessionId: string): void {
  const rt = runtime(sessionId);
  if (rt.elapsedTimer !== null) clearInterval(rt.elapsedTimer);
  rt.elapsedTimer = null;
}

/** Streamed text so far becomes a message of the list. */
function commitStreamedText(sessionId: string): void {
  flushTextBuffer(sessionId);
  update(sessionId, (state) => {
    if (state.streamingText === '') return null;
    const messages = appendAssistantText(state.messages, state.streamingText);
    if (messages !== state.messages) runtime(sessionId).committedReply = true;
    return { messages, streamingText: '' };
  });
}

function withoutTrailingCompacting(messages: UIMessage[]): UIMessage[] {
  const last = messages[messages.length - 1];
  return last?.type === 'compact_summary' && last.phase === 'compacting' ? messages.slice(0, -1) : messages;
}

// --- frames --------------------------------------------------------------------------------------

const CHAT_STATES: ChatState[] = [
  'idle',
  'thinking',
  'streaming',
  'tool_executing',
  'permission_pending',
  'compacting',
];

function str(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function num(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function objectOf(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

function onStatus(sessionId: string, frame: Frame): void {
  const next = CHAT_STATES.includes(frame.state as ChatState) ? (frame.state as ChatState) : null;
  if (!next) return;
  flushTextBuffer(sessionId);
  const ending = next === 'idle' || next === 'compacting';
  if (ending) commitStreamedText(sessionId);
  if (next === 'idle') stopElapsedTimer(sessionId);
  update(sessionId, (state) => {
    const keepStreaming = state.chatState === 'streaming' && state.streamingText.trim() !== '' && !ending;
    let messages = state.messages;
    if (next === 'compacting') {
      const last = messages[messages.length - 1];
      const entry: UIMessage = {
        id: last?.type === 'compact_summary' && last.phase === 'compacting' ? last.id : newMessageId(),
        type: 'compact_summary',
        title: 'Context compacted',
        phase: 'compacting',
        timestamp: Date.now(),
      };
      messages = [...withoutTrailingCompacting(messages), entry];
    } else {
      messages = withoutTrailingCompacting(messages);
    }
    const verb = str(frame.verb);
    const tokens = num(frame.tokens);
    return {
      messages,
      chatState: keepStreaming ? 'streaming' : next,
      statusVerb: next === 'idle' || !verb || verb === 'Thinking' ? '' : verb,
      tokenUsage: tokens === undefined ? state.tokenUsage : { ...state.tokenUsage, output_tokens: tokens },
      ...(next === 'idle' ? { activeThinkingId: null, apiRetry: null } : {}),
    };
  });
  setTabStatus(sessionId, next === 'idle' ? 'idle' : 'running');
}

function onContentStart(sessionId: string, frame: Frame): void {
  if (frame.blockType !== 'text') commitStreamedText(sessionId);
  if (frame.blockType === 'text') {
    update(sessionId, () => ({ chatState: 'streaming' }));
    return;
  }
  if (frame.blockType !== 'tool_use') return;
  dropToolBuffer(sessionId);
  const toolUseId = str(frame.toolUseId) ?? newMessageId();
  const toolName = str(frame.toolName) ?? 'unknown';
  const parentToolUseId = str(frame.parentToolUseId);
  const rt = runtime(sessionId);
  if (parentToolUseId) rt.parentByToolUse.set(toolUseId, parentToolUseId);
  rt.toolNameById.set(toolUseId, toolName);
  update(sessionId, (state) => {
    const exists = state.messages.some((m) => m.type === 'tool_use' && m.toolUseId === toolUseId);
    const messages = exists
      ? state.messages.map((m) =>
          m.type === 'tool_use' && m.toolUseId === toolUseId
            ? { ...m, toolName, isPending: true, parentToolUseId }
            : m,
        )
      : [
          ...state.messages,
          {
            id: newMessageId(),
            type: 'tool_use' as const,
            toolName,
            toolUseId,
            input: {},
            parentToolUseId,
            isPending: true,
            timestamp: Date.now(),
          },
        ];
    return {
      messages,
      activeToolUseId: toolUseId,
      activeToolName: toolName,
      streamingToolInput: '',
      chatState: 'tool_executing',
    };
  });
}

function onThinking(sessionId: string, frame: Frame): void {
  const text = str(frame.text) ?? '';
  commitStreamedText(sessionId);
  update(sessionId, (state) => {
    const last = state.messages[state.messages.length - 1];
    if (last?.type === 'thinking') {
      return {
        messages: [...state.messages.slice(0, -1), { ...last, content: last.content + text }],
        activeThinkingId: last.id,
        chatState: 'thinking',
      };
    }
    const id = newMessageId();
    return {
      messages: [...state.messages, { id, type: 'thinking', content: text, timestamp: Date.now() }],
      activeThinkingId: id,
      chatState: 'thinking',
    };
  });
}

function onApiRetry(sessionId: string, frame: Frame): void {
  const attempt = Math.max(1, Math.trunc(num(frame.attempt) ?? 1));
  const maxRetries = Math.max(attempt, Math.trunc(num(frame.maxRetries) ?? attempt));
  const retryDelayMs = Math.max(0, Math.trunc(num(frame.retryDelayMs) ?? 0));
  update(sessionId, (state) => ({
    apiRetry: {
      attempt,
      maxRetries,
      retryDelayMs,
      errorStatus: num(frame.errorStatus),
      errorType: str(frame.errorType),
      errorMessage: str(frame.errorMessage),
      receivedAt: Date.now(),
    },
    chatState: state.chatState === 'idle' ? 'thinking' : state.chatState,
    statusVerb: '',
  }));
  setTabStatus(sessionId, 'running');
}

function onToolUseComplete(sessionId: string, frame: Frame): void {
  dropToolBuffer(sessionId);
  const rt = runtime(sessionId);
  const current = getSession(sessionId);
  const toolUseId = str(frame.toolUseId) ?? current.activeToolUseId;
  if (!toolUseId) return;
  const input = objectOf(frame.input);
  const toolName = str(frame.toolName) ?? rt.toolNameById.get(toolUseId) ?? 'unknown';
  const parentToolUseId = str(frame.parentToolUseId) ?? rt.parentByToolUse.get(toolUseId);
  if (parentToolUseId) rt.parentByToolUse.set(toolUseId, parentToolUseId);
  rt.toolNameById.set(toolUseId, toolName);
  rt.toolInputById.set(toolUseId, input);
  update(sessionId, (state) => {
    const exists = state.messages.some((m) => m.type === 'tool_use' && m.toolUseId === toolUseId);
    const finished = { toolName, input, isPending: false, parentToolUseId, partialInput: undefined };
    const messages: UIMessage[] = exists
      ? state.messages.map((m) =>
          m.type === 'tool_use' && m.toolUseId === toolUseId ? { ...m, ...finished } : m,
        )
      : [
          ...state.messages,
          { id: newMessageId(), type: 'tool_use', toolUseId, timestamp: Date.now(), ...finished },
        ];
    return { messages, activeToolUseId: null, activeToolName: null, streamingToolInput: '' };
  });
  if (toolName === 'TodoWrite' && Array.isArray(input.todos))
    setSessionTasks(sessionId, tasksFromTodos(input.todos));
  if (TASK_TOOLS.has(toolName)) rt.taskToolIds.add(toolUseId);
}

function stoppedTaskId(content: unknown, input: Record<string, unknown> | undefined): string | undefined {
  let parsed: Record<string, unknown> = objectOf(content);
  if (typeof content === 'string') {
    try {
      parsed = objectOf(JSON.parse(content));
    } catch {
      parsed = {};
    }
  }
  return str(parsed.task_id) ?? str(parsed.taskId) ?? str(input?.shell_id) ?? str(input?.shellId);
}

function onToolResult(sessionId: string, frame: Frame): void {
  const rt = runtime(sessionId);
  const toolUseId = str(frame.toolUseId) ?? '';
  const parentToolUseId = str(frame.parentToolUseId) ?? rt.parentByToolUse.get(toolUseId);
  const toolName = rt.toolNameById.get(toolUseId);
  const stopped =
    toolName && STOP_TOOLS.has(toolName)
      ? stoppedTaskId(frame.content, rt.toolInputById.get(toolUseId))
      : undefined;
  update(sessionId, (state) => {
    const result: UIMessage = {
      id: newMessageId(),
      type: 'tool_result',
      toolUseId,
      content: frame.content,
      isError: frame.isError === true,
      parentToolUseId,
      timestamp: Date.now(),
    };
    let messages = [...state.messages, result];
    let backgroundAgentTasks = state.backgroundAgentTasks;
    const task = stopped ? backgroundAgentTasks[stopped] : undefined;
    if (task) {
      const updated: BackgroundTask = { ...task, status: 'stopped', updatedAt: Date.now() };
      backgroundAgentTasks = { ...backgroundAgentTasks, [task.taskId]: updated };
      messages = messages.map((m) =>
        m.type === 'background_task' && m.task.taskId === task.taskId ? { ...m, task: updated } : m,
      );
    }
    return { messages, backgroundAgentTasks, chatState: 'thinking' };
  });
  if (rt.taskToolIds.delete(toolUseId)) void loadSessionTasks(sessionId);
}

function onPermissionRequest(sessionId: string, frame: Frame): void {
  const pending = {
    requestId: str(frame.requestId) ?? '',
    toolName: str(frame.toolName) ?? '',
    toolUseId: str(frame.toolUseId) ?? '',
    input: frame.input,
    description: str(frame.description),
  };
  notifyPermissionRequest(sessionId, pending.requestId, pending.toolName);
  update(sessionId, (state) => ({
    pendingPermission: pending,
    chatState: 'permission_pending',
    messages:
      pending.toolName === 'AskUserQuestion'
        ? state.messages
        : [
            ...state.messages,
            { id: newMessageId(), type: 'permission_request', timestamp: Date.now(), ...pending },
          ],
  }));
}

function onComputerUsePermission(sessionId: string, frame: Frame): void {
  const requestId = str(frame.requestId) ?? '';
  const request = objectOf(frame.request);
  notifyComputerUsePermission(sessionId, requestId, request.reason);
  update(sessionId, () => ({
    pendingComputerUsePermission: { requestId, request },
    pendingPermission: null,
    chatState: 'permission_pending',
  }));
}

function endTurn(sessionId: string): Partial<ConversationState> {
  stopElapsedTimer(sessionId);
  return {
    chatState: 'idle',
    pendingPermission: null,
    pendingComputerUsePermission: null,
    apiRetry: null,
  };
}

function onMessageComplete(sessionId: string, frame: Frame): void {
  const before = getSession(sessionId);
  const wasBusy = before.chatState !== 'idle';
  commitStreamedText(sessionId);
  const rt = runtime(sessionId);
  const committed = rt.committedReply;
  rt.committedReply = false;
  const usage = objectOf(frame.usage);
  update(sessionId, () => ({
    ...endTurn(sessionId),
    tokenUsage: {
      ...usage,
      input_tokens: num(usage.input_tokens) ?? 0,
      output_tokens: num(usage.output_tokens) ?? 0,
    },
  }));
  setTabStatus(sessionId, 'idle');
  if (wasBusy && committed) {
    const messages = getSession(sessionId).messages;
    const reply = [...messages].reverse().find((m) => m.type === 'assistant_text');
    if (reply?.type === 'assistant_text') notifyReplyCompleted(sessionId, reply.id, reply.content);
  }
  void resynchronise(sessionId);
}

function onError(sessionId: string, frame: Frame): void {
  commitStreamedText(sessionId);
  update(sessionId, (state) => ({
    ...endTurn(sessionId),
    statusVerb: '',
    messages: [
      ...withoutTrailingCompacting(state.messages),
      {
        id: newMessageId(),
        type: 'error',
        message: str(frame.message) ?? '',
        code: str(frame.code) ?? '',
        timestamp: Date.now(),
      },
    ],
  }));
  setTabStatus(sessionId, 'error');
}

// --- system notifications ------------------------------------------------------------------------

function upsertTrailingCompactSummary(
  messages: UIMessage[],
  fields: Partial<Extract<UIMessage, { type: 'compact_summary' }>>,
): UIMessage[] {
  const last = messages[messages.length - 1];
  if (last?.type === 'compact_summary')
    return [...messages.slice(0, -1), { ...last, ...fields, phase: 'complete' }];
  return [
    ...messages,
    {
      id: newMessageId(),
      type: 'compact_summary',
      title: 'Context compacted',
      timestamp: Date.now(),
      ...fields,
      phase: 'complete',
    },
  ];
}

function definedOnly<T extends object>(value: T): Partial<T> {
  const out: Partial<T> = {};
  for (const [key, item] of Object.entries(value))
    if (item !== undefined) (out as Record<string, unknown>)[key] = item;
  return out;
}

export function foldGoal(goal: ActiveGoal | null, event: GoalFields, now = Date.now()): ActiveGoal | null {
  switch (event.action) {
    case 'cleared':
      return null;
    case 'message':
      return goal;
    case 'created':
    case 'replaced':
      return { ...event, updatedAt: now };
    default: {
      const status = event.action === 'completed' && !event.status ? 'complete' : event.status;
      return { ...(goal ?? {}), ...definedOnly({ ...event, status }), action: event.action, updatedAt: now };
    }
  }
}

function readGoalEvent(frame: Frame): GoalFields | null {
  const data = frame.data;
  if (!data || typeof data !== 'object') {
    const message = str(frame.message);
    return message ? { action: 'message', message } : null;
  }
  const raw = data as Record<string, unknown>;
  const asText = (value: unknown) => (value === undefined || value === null ? undefined : String(value));
  return definedOnly({
    action: str(raw.action) ?? 'message',
    status: asText(raw.status),
    objective: asText(raw.objective),
    budget: asText(raw.budget),
    elapsed: asText(raw.elapsed),
    continuations: asText(raw.continuations),
    message: asText(raw.message) ?? str(frame.message),
  }) as GoalFields;
}

function onTaskReport(sessionId: string, frame: Frame, isNotification: boolean): void {
  const report = readTaskReport(frame.data, isNotification);
  if (!report) return;
  update(sessionId, (state) => {
    const { tasks, task } = mergeTaskReport(state.backgroundAgentTasks, report);
    const messageId = `background-task-${task.taskId}`;
    const others = state.messages.filter(
      (m) => !(m.type === 'background_task' && m.task.taskId === task.taskId),
    );
    let messages: UIMessage[];
    if (isAgentTask(task)) {
      messages = others;
    } else if (others.length !== state.messages.length) {
      messages = state.messages.map((m) =>
        m.type === 'background_task' && m.task.taskId === task.taskId ? { ...m, task } : m,
      );
    } else {
      messages = [...state.messages, { id: messageId, type: 'background_task', task, timestamp: Date.now() }];
    }
    const final = isNotification && task.status !== 'running' && task.toolUseId;
    const agentTaskNotifications = final
      ? {
          ...state.agentTaskNotifications,
          [task.toolUseId as string]: {
            taskId: task.taskId,
            toolUseId: task.toolUseId as string,
            status: task.status,
            summary: task.summary,
            result: report.result,
            outputFile: task.outputFile,
            usage: task.usage,
          },
        }
      : state.agentTaskNotifications;
    return { backgroundAgentTasks: tasks, messages, agentTaskNotifications };
  });
}

function onSystemNotification(sessionId: string, frame: Frame): void {
  const data = frame.data;
  switch (frame.subtype) {
    case 'slash_commands': {
      const incoming = readSlashCommands(data);
      update(sessionId, (state) => {
        const byName = new Map(state.slashCommands.map((command) => [command.name, command]));
        for (const command of incoming) byName.set(command.name, command);
        return { slashCommands: [...byName.values()] };
      });
      void refreshSlashCommands(sessionId);
      break;
    }
    case 'session_cleared':
      clearConversation(sessionId);
      applyTitle(sessionId, 'New Session');
      setTabStatus(sessionId, 'idle');
      break;
    case 'compact_boundary': {
      const numbers = readCompactNumbers(data);
      update(sessionId, (state) => ({
        messages: upsertTrailingCompactSummary(state.messages, {
          title: str(frame.message) || 'Context compacted',
          ...definedOnly(numbers),
        }),
        chatState: state.chatState === 'compacting' ? 'thinking' : state.chatState,
      }));
      break;
    }
    case 'compact_summary': {
      const summary = extractCompactSummary(str(frame.message) ?? '');
      if (summary === null) break;
      update(sessionId, (state) => ({
        messages: upsertTrailingCompactSummary(state.messages, {
          summary,
          ...definedOnly(readCompactNumbers(data)),
        }),
      }));
      break;
    }
    case 'memory_saved': {
      const raw = objectOf(data);
      const paths = Array.isArray(raw.writtenPaths) ? raw.writtenPaths : [];
      const files = paths
        .filter((path): path is string => typeof path === 'string' && path.trim() !== '')
        .map((path) => ({ path, action: 'saved' as const }));
      if (files.length === 0) break;
      update(sessionId, (state) => ({
        messages: [
          ...state.messages,
          {
            id: newMessageId(),
            type: 'memory_event',
            event: 'saved',
            files,
            message: str(frame.message),
            teamCount: num(raw.teamCount),
            timestamp: Date.now(),
          },
        ],
      }));
      break;
    }
    case 'goal_event': {
      const event = readGoalEvent(frame);
      if (!event) break;
      update(sessionId, (state) => ({
        messages: [
          ...state.messages,
          { id: newMessageId(), type: 'goal_event', timestamp: Date.now(), ...event },
        ],
        activeGoal: foldGoal(state.activeGoal, event),
      }));
      break;
    }
    case 'task_started':
    case 'task_progress':
      onTaskReport(sessionId, frame, false);
      break;
    case 'task_notification':
      onTaskReport(sessionId, frame, true);
      break;
    default:
      break;
  }
}

/** The server greeted a new socket; after a dropped connection the page catches up with what it missed. */
function onConnected(sessionId: string): void {
  const rt = runtime(sessionId);
  const reconnected = rt.everConnected;
  rt.everConnected = true;
  update(sessionId, () => ({ connectionState: 'connected' }));
  if (!reconnected) return;
  // A restarted server forgets the model choice of the old connection, and a turn cut off with it never ends.
  const choice = getSessionModelChoice(sessionId);
  if (choice) sessionSocketManager.send(sessionId, { type: 'set_runtime_config', ...choice });
  if (getSession(sessionId).chatState !== 'idle') {
    commitStreamedText(sessionId);
    dropToolBuffer(sessionId);
    update(sessionId, () => ({
      ...endTurn(sessionId),
      statusVerb: '',
      activeToolUseId: null,
      activeToolName: null,
    }));
    setTabStatus(sessionId, 'idle');
  }
  void loadHistory(sessionId);
}

export function handleServerMessage(sessionId: string, frame: Frame): void {
  switch (frame.type) {
    case 'connected':
      onConnected(sessionId);
      break;
    case 'status':
      onStatus(sessionId, frame);
      break;
    case 'content_start':
      onContentStart(sessionId, frame);
      break;
    case 'content_delta':
      if (!hasState(sessionId)) break;
      if (typeof frame.text === 'string') bufferText(sessionId, frame.text);
      if (typeof frame.toolInput === 'string') bufferToolInput(sessionId, frame.toolInput);
      break;
    case 'thinking':
      onThinking(sessionId, frame);
      break;
    case 'api_retry':
      onApiRetry(sessionId, frame);
      break;
    case 'tool_use_complete':
      onToolUseComplete(sessionId, frame);
      break;
    case 'tool_result':
      onToolResult(sessionId, frame);
      break;
    case 'permission_request':
      onPermissionRequest(sessionId, frame);
      break;
    case 'computer_use_permission_request':
      onComputerUsePermission(sessionId, frame);
      break;
    case 'message_complete':
      onMessageComplete(sessionId, frame);
      break;
    case 'error':
      onError(sessionId, frame);
      break;
    case 'session_title_updated': {
      const title = str(frame.title);
      if (title) applyTitle(str(frame.sessionId) ?? sessionId, title);
      break;
    }
    case 'team_created':
    case 'team_update':
    case 'team_deleted':
      conversationHost().forwardTeamFrame(sessionId, frame);
      break;
    case 'system_notification':
      onSystemNotification(sessionId, frame);
      break;
    default:
      break; // "task_update", "pong" and kinds this page does not know.
  }
}

// --- history -------------------------------------------------------------------------------------

function mergeStoredTasks(state: ConversationState, notifications: unknown[]): Partial<ConversationState> {
  let tasks = state.backgroundAgentTasks;
  let messages = state.messages;
  for (const raw of notifications) {
    const report = readTaskReport(raw, true);
    if (!report) continue;
    const merged = mergeTaskReport(tasks, report);
    tasks = merged.tasks;
    if (isAgentTask(merged.task)) continue;
    const id = `background-task-${merged.task.taskId}`;
    const exists = messages.some((m) => m.id === id);
    messages = exists
      ? messages.map((m) => (m.id === id && m.type === 'background_task' ? { ...m, task: merged.task } : m))
      : [...messages, { id, type: 'background_task', task: merged.task, timestamp: merged.task.startedAt }];
  }
  return { backgroundAgentTasks: tasks, messages };
}

function applyStoredTaskList(sessionId: string, converted: UIMessage[]): void {
  const todo = lastTodoWrite(converted);
  if (!todo) {
    clearSessionTasks(sessionId);
    return;
  }
  setSessionTasks(sessionId, tasksFromTodos(todo.todos), { dismissed: todo.userWroteSince });
}

export async function loadHistory(sessionId: string): Promise<void> {
  let history;
  try {
    history = await fetchSessionMessages(sessionId);
  } catch {
    return; // The list on screen stays as it is.
  }
  if (!hasState(sessionId)) return;
  const converted = convertTranscript(history.messages);
  update(sessionId, (state) => {
    if (state.messages.length > 0) {
      const merged = mergeStoredTasks(
        { ...state, messages: mergeHistoryIntoLive(state.messages, converted) },
        history.taskNotifications,
      );
      return merged;
    }
    const merged = mergeStoredTasks({ ...state, messages: converted }, history.taskNotifications);
    const messages = [...(merged.messages ?? [])].sort((a, b) => a.timestamp - b.timestamp);
    return { ...merged, messages };
  });
  applyStoredTaskList(sessionId, converted);
}

export async function reloadHistory(sessionId: string): Promise<void> {
  let history;
  try {
    history = await fetchSessionMessages(sessionId);
  } catch {
    return;
  }
  if (!hasState(sessionId)) return;
  const converted = convertTranscript(history.messages);
  flushTextBuffer(sessionId);
  dropToolBuffer(sessionId);
  update(sessionId, (state) => {
    const merged = mergeStoredTasks(
      { ...state, messages: converted, backgroundAgentTasks: {} },
      history.taskNotifications,
    );
    return {
      ...merged,
      ...endTurn(sessionId),
      statusVerb: '',
      streamingText: '',
      streamingToolInput: '',
      activeToolUseId: null,
      activeToolName: null,
      activeThinkingId: null,
    };
  });
  applyStoredTaskList(sessionId, converted);
}

async function resynchronise(sessionId: string): Promise<void> {
  await loadHistory(sessionId);
  const rt = runtime(sessionId);
  const state = getSession(sessionId);
  if (!hasState(sessionId) || state.chatState !== 'idle' || !replyAwaitsTranscriptId(state.messages)) return;
  if (rt.resyncTimer !== null) clearTimeout(rt.resyncTimer);
  rt.resyncTimer = setTimeout(() => {
    rt.resyncTimer = null;
    void loadHistory(sessionId);
  }, RESYNC_RETRY_MS);
}

async function refreshSlashCommands(sessionId: string): Promise<void> {
  let commands;
  try {
    commands = await fetchSlashCommands(sessionId);
  } catch {
    commands = null;
  }
  if (!hasState(sessionId)) return;
  update(sessionId, (state) => ({
    slashCommands: commands ?? (state.slashCommands.length ? state.slashCommands : []),
  }));
}

// --- operations ----------------------------------------------------------------------------------

export async function connectToSession(sessionId: string): Promise<void> {
  void loadSessionTasks(sessionId);
  const existing = useConversationStore.getState().sessions[sessionId];
  if (existing && existing.connectionState !== 'disconnected') return;
  update(sessionId, (state) => ({
    ...defaultConversationState(),
    messages: state.messages,
    activeGoal: state.activeGoal,
    composerDraft: state.composerDraft,
    connectionState: 'connecting',
  }));
  sessionSocketManager.clearHandlers(sessionId);
  sessionSocketManager.connect(sessionId);
  sessionSocketManager.onMessage(sessionId, (frame) => handleServerMessage(sessionId, frame));
  const choice = getSessionModelChoice(sessionId);
  if (choice) sessionSocketManager.send(sessionId, { type: 'set_runtime_config', ...choice });
  if (!sessionId.startsWith('__') && !conversationHost().isTeamMember(sessionId)) {
    sessionSocketManager.send(sessionId, { type: 'prewarm_session' });
  }
  await Promise.all([loadHistory(sessionId), refreshSlashCommands(sessionId)]);
}

function resetRuntime(sessionId: string): void {
  const rt = runtimes.get(sessionId);
  if (!rt) return;
  for (const timer of [rt.textTimer, rt.toolTimer, rt.resyncTimer]) if (timer !== null) clearTimeout(timer);
  if (rt.elapsedTimer !== null) clearInterval(rt.elapsedTimer);
  runtimes.delete(sessionId);
}

export function disconnectSession(sessionId: string): void {
  stopElapsedTimer(sessionId);
  flushTextBuffer(sessionId);
  dropToolBuffer(sessionId);
  resetRuntime(sessionId);
  sessionSocketManager.disconnect(sessionId);
  useConversationStore.setState((store) => {
    if (!(sessionId in store.sessions)) return store;
    const sessions = { ...store.sessions };
    delete sessions[sessionId];
    return { sessions };
  });
}

export interface SendOptions {
  displayContent?: string;
  displayAttachments?: Attachment[];
}

/** The text the model receives: file paths first as `@"path"`, then the message. */
export function modelTextOf(content: string, attachments: Attachment[]): string {
  const text = content.trim();
  const paths = attachments.map((a) => a.path).filter((path): path is string => !!path);
  if (paths.length === 0) return text;
  const prefix = paths.map((path) => `@"${path}"`).join(' ');
  return `${prefix} ${text || 'Please analyze the attached files.'}`;
}

export function sendMessage(
  sessionId: string,
  content: string,
  attachments: Attachment[] = [],
  options: SendOptions = {},
): void {
  const shown = (options.displayContent ?? content).trim();
  const modelText = modelTextOf(content, attachments);
  const teamMember = conversationHost().isTeamMember(sessionId);

  const tasks = tasksOf(sessionId);
  const summary: UIMessage | null = isListComplete(tasks)
    ? { id: newMessageId(), type: 'task_summary', tasks, timestamp: Date.now() }
    : null;
  if (summary) {
    clearSessionTasks(sessionId);
    if (!teamMember) resetTaskList(sessionId).catch(() => {});
  }

  const facts = sessionFacts(sessionId);
  const isFirst =
    getSession(sessionId).messages.every((m) => m.type !== 'user_text') && !(facts?.messageCount ?? 0);
  if (isFirst && isPlaceholderTitle(facts?.title ?? '')) {
    const title = deriveSessionTitle(shown);
    if (title) applyTitle(sessionId, title);
  }

  commitStreamedText(sessionId);
  const shownAttachments = (options.displayAttachments ?? attachments).map((a) => ({
    ...a,
    name: a.name ?? a.path ?? a.mimeType ?? a.type,
  }));
  const userMessage: UIMessage = {
    id: newMessageId(),
    type: 'user_text',
    content: shown,
    ...(modelText !== shown ? { modelContent: modelText } : {}),
    ...(shownAttachments.length > 0 ? { attachments: shownAttachments } : {}),
    ...(teamMember ? { pending: true } : {}),
    timestamp: Date.now(),
  };
  runtime(sessionId).committedReply = false;
  update(sessionId, (state) => ({
    messages: [...state.messages, ...(summary ? [summary] : []), userMessage],
    elapsedSeconds: 0,
    chatState: 'thinking',
    streamingText: '',
    apiRetry: null,
    statusVerb: pickActivityWord(),
  }));

  if (teamMember) {
    conversationHost()
      .deliverTeamMessage(sessionId, content, attachments)
      .catch((error: unknown) => {
        update(sessionId, (state) => ({
          chatState: 'idle',
          messages: [
            ...state.messages,
            {
              id: newMessageId(),
              type: 'error',
              code: 'TEAM_MEMBER_MESSAGE_FAILED',
              message: error instanceof Error ? error.message : String(error),
              timestamp: Date.now(),
            },
          ],
        }));
      });
    return;
  }
  startElapsedTimer(sessionId);
  setTabStatus(sessionId, 'running');
  // The stored transcript keeps the text as sent, so the attached paths travel in it as @"path" tokens.
  sessionSocketManager.send(sessionId, { type: 'user_message', content: modelText, attachments });
}

export function stopGeneration(sessionId: string): void {
  sessionSocketManager.send(sessionId, { type: 'stop_generation' });
  flushTextBuffer(sessionId);
  dropToolBuffer(sessionId);
  update(sessionId, () => endTurn(sessionId));
}

export function respondToPermission(
  sessionId: string,
  requestId: string,
  allowed: boolean,
  options: { rule?: string; updatedInput?: Record<string, unknown> } = {},
): void {
  sessionSocketManager.send(sessionId, {
    type: 'permission_response',
    requestId,
    allowed,
    ...(options.rule !== undefined ? { rule: options.rule } : {}),
    ...(options.updatedInput !== undefined ? { updatedInput: options.updatedInput } : {}),
  });
  update(sessionId, () => ({ pendingPermission: null, chatState: allowed ? 'tool_executing' : 'idle' }));
}

export function respondToComputerUsePermission(
  sessionId: string,
  requestId: string,
  response: Record<string, unknown>,
): void {
  sessionSocketManager.send(sessionId, { type: 'computer_use_permission_response', requestId, response });
  update(sessionId, () => ({
    pendingComputerUsePermission: null,
    chatState: response.userConsented === false ? 'idle' : 'tool_executing',
  }));
}

export function setSessionRuntime(sessionId: string, choice: ModelChoice): void {
  storeSessionModelChoice(sessionId, choice);
  sessionSocketManager.send(sessionId, { type: 'set_runtime_config', ...choice });
}

export function setSessionPermissionMode(sessionId: string, mode: string): void {
  if (!hasState(sessionId)) return;
  sessionSocketManager.send(sessionId, { type: 'set_permission_mode', mode });
}

let composerNonce = 0;

export function queueComposerPrefill(sessionId: string, text: string, attachments: Attachment[] = []): void {
  composerNonce += 1;
  update(sessionId, () => ({ composerPrefill: { text, attachments, nonce: composerNonce } }));
}

export function queueComposerInsertion(sessionId: string, insertion: Record<string, unknown>): void {
  composerNonce += 1;
  update(sessionId, () => ({ composerInsertion: { ...insertion, nonce: composerNonce } }));
}

export function clearComposerInsertion(sessionId: string, nonce?: number): void {
  update(sessionId, (state) =>
    state.composerInsertion && (nonce === undefined || state.composerInsertion.nonce === nonce)
      ? { composerInsertion: null }
      : null,
  );
}

/** Keeps the composer's unsent text and attachments for the session, also across reloads. */
export function setComposerDraft(sessionId: string, draft: ComposerDraft): void {
  const kept = isEmptyDraft(draft) ? null : draft;
  storeDraft(sessionId, kept);
  if (!hasState(sessionId)) return; // storage alone carries it until the session opens
  update(sessionId, () => ({ composerDraft: kept }));
}

export function clearComposerDraft(sessionId: string): void {
  storeDraft(sessionId, null);
  if (hasState(sessionId)) update(sessionId, () => ({ composerDraft: null }));
}

/** The draft to show when the composer opens the session: the live one, else the stored one. */
export function composerDraftOf(sessionId: string): ComposerDraft | null {
  return getSession(sessionId).composerDraft ?? readStoredDraft(sessionId);
}

/** Everything of the conversation returns to its defaults except the connection. */
function clearConversation(sessionId: string): void {
  const rt = runtimes.get(sessionId);
  if (rt) {
    for (const timer of [rt.textTimer, rt.toolTimer, rt.resyncTimer]) if (timer !== null) clearTimeout(timer);
    rt.textBuffer = '';
    rt.toolBuffer = '';
    rt.textTimer = rt.toolTimer = rt.resyncTimer = null;
  }
  stopElapsedTimer(sessionId);
  update(sessionId, (state) => ({
    ...defaultConversationState(),
    connectionState: state.connectionState,
    composerDraft: state.composerDraft,
  }));
  clearSessionTasks(sessionId);
}

export function clearMessages(sessionId: string): void {
  clearConversation(sessionId);
}

/** Whether a session is doing something the user is waiting for. */
export function isConversationBusy(state: ConversationState): boolean {
  return state.chatState !== 'idle';
}

// A conversation lives while its tab is open: closing the tab closes its socket.
useTabStore.subscribe((tabs, previous) => {
  if (tabs.tabs === previous.tabs) return;
  const open = new Set(tabs.tabs.map((tab) => tab.sessionId));
  for (const tab of previous.tabs)
    if (!open.has(tab.sessionId) && hasState(tab.sessionId)) disconnectSession(tab.sessionId);
});

registerConversationLinks({
  connect: connectToSession,
  stopActive: () => {
    const active = useTabStore.getState().activeTabId;
    if (active && getSession(active).chatState !== 'idle') stopGeneration(active);
  },
});
