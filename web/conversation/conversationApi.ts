// The server endpoints the conversation layer reads: stored transcripts, slash commands, task lists.
import { apiClient } from '../api/client';
import type { SlashCommand, Task } from './types';

const enc = encodeURIComponent;

export interface StoredHistory {
  messages: unknown[];
  taskNotifications: unknown[];
}

export async function fetchSessionMessages(sessionId: string): Promise<StoredHistory> {
  const body = await apiClient.get<{ messages?: unknown; taskNotifications?: unknown }>(
    `/api/sessions/${enc(sessionId)}/messages`,
  );
  return {
    messages: Array.isArray(body?.messages) ? body.messages : [],
    taskNotifications: Array.isArray(body?.taskNotifications) ? body.taskNotifications : [],
  };
}

export function readSlashCommands(list: unknown): SlashCommand[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === 'object')
    .filter((entry) => typeof entry.name === 'string' && entry.name !== '')
    .map((entry) => ({
      name: entry.name as string,
      description: typeof entry.description === 'string' ? entry.description : '',
      ...(typeof entry.argumentHint === 'string' ? { argumentHint: entry.argumentHint } : {}),
    }));
}

export async function fetchSlashCommands(sessionId: string): Promise<SlashCommand[]> {
  const body = await apiClient.get<{ commands?: unknown }>(`/api/sessions/${enc(sessionId)}/slash-commands`);
  return readSlashCommands(body?.commands);
}

export async function fetchTaskList(listId: string): Promise<Task[]> {
  const body = await apiClient.get<{ tasks?: unknown }>(`/api/tasks/lists/${enc(listId)}`);
  return readTasks(body?.tasks);
}

export async function resetTaskList(listId: string): Promise<void> {
  await apiClient.post(`/api/tasks/lists/${enc(listId)}/reset`);
}

export const fetchTaskLists = () => apiClient.get('/api/tasks/lists');
export const fetchTask = (listId: string, taskId: string) =>
  apiClient.get(`/api/tasks/lists/${enc(listId)}/${enc(taskId)}`);
export const fetchAllTasks = () => apiClient.get('/api/tasks');

const TASK_STATUSES = ['pending', 'in_progress', 'completed'];

function idList(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.map(String) : undefined;
}

export function readTasks(list: unknown): Task[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === 'object')
    .map((entry) => ({
      id: String(entry.id ?? ''),
      subject: typeof entry.subject === 'string' ? entry.subject : '',
      description: typeof entry.description === 'string' ? entry.description : undefined,
      activeForm: typeof entry.activeForm === 'string' ? entry.activeForm : undefined,
      status: (TASK_STATUSES.includes(entry.status as string) ? entry.status : 'pending') as Task['status'],
      blocks: idList(entry.blocks),
      blockedBy: idList(entry.blockedBy),
      taskListId: typeof entry.taskListId === 'string' ? entry.taskListId : undefined,
      owner: typeof entry.owner === 'string' ? entry.owner : undefined,
    }));
}
