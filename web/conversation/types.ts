// Shapes shared by the socket manager, the conversation store and the message views.
import type { ComposerDraft } from './composerDrafts';

export type ChatState =
  'idle' | 'thinking' | 'streaming' | 'tool_executing' | 'permission_pending' | 'compacting';
export type ConnectionState = 'disconnected' | 'connecting' | 'connected';

/** One JSON object on the session socket, in either direction. */
export interface Frame {
  type: string;
  [field: string]: unknown;
}

export interface Attachment {
  type: 'file' | 'image' | string;
  name?: string;
  path?: string;
  data?: string;
  mimeType?: string;
  lineStart?: number;
  lineEnd?: number;
  note?: string;
  quote?: string;
  isDirectory?: boolean;
}

interface MessageBase {
  id: string;
  timestamp: number;
}

export interface UserTextMessage extends MessageBase {
  type: 'user_text';
  content: string;
  modelContent?: string;
  attachments?: Attachment[];
  transcriptMessageId?: string;
  pending?: boolean;
}

export interface AssistantTextMessage extends MessageBase {
  type: 'assistant_text';
  content: string;
  model?: string;
  transcriptMessageId?: string;
}

export interface ThinkingMessage extends MessageBase {
  type: 'thinking';
  content: string;
}

export interface ToolUseMessage extends MessageBase {
  type: 'tool_use';
  toolName: string;
  toolUseId: string;
  input: Record<string, unknown>;
  parentToolUseId?: string;
  isPending: boolean;
  partialInput?: string;
}

export interface ToolResultMessage extends MessageBase {
  type: 'tool_result';
  toolUseId: string;
  content: unknown;
  isError: boolean;
  parentToolUseId?: string;
}

export interface PermissionRequestMessage extends MessageBase {
  type: 'permission_request';
  requestId: string;
  toolName: string;
  toolUseId: string;
  input: unknown;
  description?: string;
}

export interface ErrorMessage extends MessageBase {
  type: 'error';
  message: string;
  code: string;
}

export interface Task {
  id: string;
  subject: string;
  description?: string;
  activeForm?: string;
  status: 'pending' | 'in_progress' | 'completed';
  blocks?: string[];
  blockedBy?: string[];
  taskListId?: string;
  owner?: string;
}

export interface TaskSummaryMessage extends MessageBase {
  type: 'task_summary';
  tasks: Task[];
}

export interface CompactSummaryMessage extends MessageBase {
  type: 'compact_summary';
  title: string;
  phase: 'compacting' | 'complete';
  summary?: string;
  trigger?: string;
  preTokens?: number;
  messagesSummarized?: number;
}

export type BackgroundTaskStatus = 'running' | 'completed' | 'failed' | 'stopped';

export interface BackgroundTask {
  taskId: string;
  toolUseId?: string;
  status: BackgroundTaskStatus;
  description?: string;
  taskType?: string;
  workflowName?: string;
  prompt?: string;
  summary?: string;
  lastToolName?: string;
  outputFile?: string;
  usage?: { totalTokens?: number; toolUses?: number; durationMs?: number };
  startedAt: number;
  updatedAt: number;
}

export interface BackgroundTaskMessage extends MessageBase {
  type: 'background_task';
  task: BackgroundTask;
}

export interface MemoryEventMessage extends MessageBase {
  type: 'memory_event';
  event: 'saved';
  files: { path: string; action: 'saved' }[];
  message?: string;
  teamCount?: number;
}

export interface GoalFields {
  action: string;
  status?: string;
  objective?: string;
  budget?: string;
  elapsed?: string;
  continuations?: string;
  message?: string;
}

export interface GoalEventMessage extends MessageBase, GoalFields {
  type: 'goal_event';
}

export interface ActiveGoal extends GoalFields {
  updatedAt: number;
}

export type UIMessage =
  | UserTextMessage
  | AssistantTextMessage
  | ThinkingMessage
  | ToolUseMessage
  | ToolResultMessage
  | PermissionRequestMessage
  | ErrorMessage
  | TaskSummaryMessage
  | CompactSummaryMessage
  | BackgroundTaskMessage
  | MemoryEventMessage
  | GoalEventMessage;

export interface PendingPermission {
  requestId: string;
  toolName: string;
  toolUseId: string;
  input: unknown;
  description?: string;
}

export interface ApiRetry {
  attempt: number;
  maxRetries: number;
  retryDelayMs: number;
  errorStatus?: number;
  errorType?: string;
  errorMessage?: string;
  receivedAt: number;
}

export interface SlashCommand {
  name: string;
  description: string;
  argumentHint?: string;
}

export interface AgentTaskNotification {
  taskId: string;
  toolUseId: string;
  status: BackgroundTaskStatus;
  summary?: string;
  result?: unknown;
  outputFile?: string;
  usage?: BackgroundTask['usage'];
}

export interface ComposerPrefill {
  text: string;
  attachments: Attachment[];
  nonce: number;
}

export interface ComposerInsertion {
  nonce: number;
  [field: string]: unknown;
}

export interface TokenUsage {
  input_tokens: number;
  output_tokens: number;
  [field: string]: unknown;
}

export interface ConversationState {
  messages: UIMessage[];
  chatState: ChatState;
  connectionState: ConnectionState;
  streamingText: string;
  streamingToolInput: string;
  activeToolUseId: string | null;
  activeToolName: string | null;
  activeThinkingId: string | null;
  pendingPermission: PendingPermission | null;
  pendingComputerUsePermission: { requestId: string; request: Record<string, unknown> } | null;
  tokenUsage: TokenUsage;
  elapsedSeconds: number;
  statusVerb: string;
  apiRetry: ApiRetry | null;
  slashCommands: SlashCommand[];
  agentTaskNotifications: Record<string, AgentTaskNotification>;
  backgroundAgentTasks: Record<string, BackgroundTask>;
  activeGoal: ActiveGoal | null;
  composerPrefill: ComposerPrefill | null;
  composerInsertion: ComposerInsertion | null;
  composerDraft: ComposerDraft | null;
}

export function defaultConversationState(): ConversationState {
  return {
    messages: [],
    chatState: 'idle',
    connectionState: 'disconnected',
    streamingText: '',
    streamingToolInput: '',
    activeToolUseId: null,
    activeToolName: null,
    activeThinkingId: null,
    pendingPermission: null,
    pendingComputerUsePermission: null,
    tokenUsage: { input_tokens: 0, output_tokens: 0 },
    elapsedSeconds: 0,
    statusVerb: '',
    apiRetry: null,
    slashCommands: [],
    agentTaskNotifications: {},
    backgroundAgentTasks: {},
    activeGoal: null,
    composerPrefill: null,
    composerInsertion: null,
    composerDraft: null,
  };
}

let messageCounter = 0;

/** Ids of locally created messages: "msg-" + counter + "-" + epoch milliseconds. */
export function newMessageId(now = Date.now()): string {
  messageCounter += 1;
  return `msg-${messageCounter}-${now}`;
}
