// Background tasks reported by "task_*" notifications: normalising either field spelling and merging updates.
import type { BackgroundTask, BackgroundTaskStatus } from './types';

type Raw = Record<string, unknown>;

function pick(raw: Raw, ...names: string[]): unknown {
  for (const name of names) if (raw[name] !== undefined && raw[name] !== null) return raw[name];
  return undefined;
}

function text(raw: Raw, ...names: string[]): string | undefined {
  const value = pick(raw, ...names);
  return typeof value === 'string' ? value : undefined;
}

function count(raw: Raw, ...names: string[]): number | undefined {
  const value = pick(raw, ...names);
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

const STATUSES: BackgroundTaskStatus[] = ['running', 'completed', 'failed', 'stopped'];

export function normaliseTaskStatus(value: unknown, isNotification: boolean): BackgroundTaskStatus {
  if (value === 'killed') return 'stopped';
  if (STATUSES.includes(value as BackgroundTaskStatus)) return value as BackgroundTaskStatus;
  return isNotification ? 'completed' : 'running';
}

export interface TaskReport {
  taskId?: string;
  toolUseId?: string;
  fields: Omit<BackgroundTask, 'taskId' | 'toolUseId' | 'startedAt' | 'updatedAt'>;
  result?: unknown;
}

export function readTaskReport(data: unknown, isNotification: boolean): TaskReport | null {
  if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
  const raw = data as Raw;
  const usageRaw = pick(raw, 'usage');
  const usage =
    usageRaw && typeof usageRaw === 'object'
      ? {
          totalTokens: count(usageRaw as Raw, 'total_tokens', 'totalTokens'),
          toolUses: count(usageRaw as Raw, 'tool_uses', 'toolUses'),
          durationMs: count(usageRaw as Raw, 'duration_ms', 'durationMs'),
        }
      : undefined;
  const report: TaskReport = {
    taskId: text(raw, 'task_id', 'taskId'),
    toolUseId: text(raw, 'tool_use_id', 'toolUseId'),
    fields: {
      status: normaliseTaskStatus(raw.status, isNotification),
      description: text(raw, 'description', 'message', 'title'),
      taskType: text(raw, 'task_type', 'taskType'),
      workflowName: text(raw, 'workflow_name', 'workflowName'),
      prompt: text(raw, 'prompt'),
      summary: text(raw, 'summary'),
      lastToolName: text(raw, 'last_tool_name', 'lastToolName'),
      outputFile: text(raw, 'output_file', 'outputFile'),
      usage,
    },
    result: raw.result,
  };
  if (!report.taskId && !report.toolUseId) return null;
  return report;
}

/** Agent tasks decide their agent card's status instead of getting a card of their own. */
export function isAgentTask(task: Pick<BackgroundTask, 'taskType' | 'summary'>): boolean {
  if (task.taskType === 'local_agent' || task.taskType === 'remote_agent') return true;
  return /^Agent\b[\s\S]*\b(completed|was stopped|failed)\b/.test(task.summary ?? '');
}

function definedFields<T extends object>(value: T): Partial<T> {
  const out: Partial<T> = {};
  for (const [key, item] of Object.entries(value)) if (item !== undefined) (out as Raw)[key] = item;
  return out;
}

/** Merges a report into the task map (matched by task id, else tool-use id); returns the merged task. */
export function mergeTaskReport(
  tasks: Record<string, BackgroundTask>,
  report: TaskReport,
  now = Date.now(),
): { tasks: Record<string, BackgroundTask>; task: BackgroundTask } {
  const existing =
    (report.taskId ? tasks[report.taskId] : undefined) ??
    Object.values(tasks).find((task) => report.toolUseId && task.toolUseId === report.toolUseId);
  const taskId = report.taskId ?? existing?.taskId ?? (report.toolUseId as string);
  const task: BackgroundTask = {
    ...(existing ?? { status: 'running' }),
    ...definedFields(report.fields),
    taskId,
    toolUseId: report.toolUseId ?? existing?.toolUseId,
    startedAt: existing?.startedAt ?? now,
    updatedAt: now,
  };
  const next = { ...tasks };
  if (existing && existing.taskId !== taskId) delete next[existing.taskId];
  next[taskId] = task;
  return { tasks: next, task };
}
