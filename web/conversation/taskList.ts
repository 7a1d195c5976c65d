// The task list of the session on screen: from the task-list endpoints or from the latest TodoWrite.
import { create } from 'zustand';
import { fetchTaskList, resetTaskList } from './conversationApi';
import type { Task } from './types';

export interface SessionTaskList {
  sessionId: string | null;
  tasks: Task[];
  resetting: boolean;
  expanded: boolean;
  completedAndDismissed: boolean;
  dismissedCompletionKey: string;
}

const empty = (sessionId: string | null): SessionTaskList => ({
  sessionId,
  tasks: [],
  resetting: false,
  expanded: false,
  completedAndDismissed: false,
  dismissedCompletionKey: '',
});

export const useTaskListStore = create<SessionTaskList>(() => empty(null));

export function isListComplete(tasks: Task[]): boolean {
  return tasks.length > 0 && tasks.every((task) => task.status === 'completed');
}

/** Identifies a completed list, so that dismissing it hides exactly that list. */
export function completionKey(tasks: Task[]): string {
  if (!isListComplete(tasks)) return '';
  return tasks
    .map((task) =>
      [
        task.taskListId ?? '',
        task.id,
        task.subject,
        task.status,
        task.activeForm ?? '',
        task.owner ?? '',
      ].join('::'),
    )
    .join('|');
}

export function tasksFromTodos(todos: unknown): Task[] {
  if (!Array.isArray(todos)) return [];
  return todos.map((todo, index) => {
    const raw = (todo && typeof todo === 'object' ? todo : {}) as Record<string, unknown>;
    const status = raw.status === 'in_progress' || raw.status === 'completed' ? raw.status : 'pending';
    return {
      id: String(index + 1),
      subject: typeof raw.content === 'string' ? raw.content : '',
      activeForm: typeof raw.activeForm === 'string' ? raw.activeForm : undefined,
      status,
    };
  });
}

function withTasks(current: SessionTaskList, sessionId: string, tasks: Task[]): SessionTaskList {
  const base = current.sessionId === sessionId ? current : empty(sessionId);
  const key = completionKey(tasks);
  return { ...base, tasks, completedAndDismissed: key !== '' && key === base.dismissedCompletionKey };
}

export function setSessionTasks(
  sessionId: string,
  tasks: Task[],
  options: { dismissed?: boolean } = {},
): void {
  useTaskListStore.setState((current) => {
    const next = withTasks(current, sessionId, tasks);
    if (options.dismissed && isListComplete(tasks)) {
      return { ...next, completedAndDismissed: true, dismissedCompletionKey: completionKey(tasks) };
    }
    return next;
  });
}

/** Fetches the server's list; failures keep what is shown. */
export async function loadSessionTasks(sessionId: string): Promise<void> {
  if (useTaskListStore.getState().sessionId !== sessionId) useTaskListStore.setState(empty(sessionId));
  try {
    const tasks = await fetchTaskList(sessionId);
    if (useTaskListStore.getState().sessionId === sessionId) setSessionTasks(sessionId, tasks);
  } catch {
    // Keep the list as it is.
  }
}

export function tasksOf(sessionId: string): Task[] {
  const state = useTaskListStore.getState();
  return state.sessionId === sessionId ? state.tasks : [];
}

export function clearSessionTasks(sessionId: string): void {
  if (useTaskListStore.getState().sessionId === sessionId) useTaskListStore.setState(empty(sessionId));
}

export function toggleTaskListExpanded(): void {
  useTaskListStore.setState((state) => ({ expanded: !state.expanded }));
}

/** The completed list goes away here and on the server. */
export async function resetCompletedTasks(sessionId: string): Promise<void> {
  const state = useTaskListStore.getState();
  if (state.sessionId !== sessionId || !isListComplete(state.tasks)) return;
  useTaskListStore.setState({ ...empty(sessionId), resetting: true });
  try {
    await resetTaskList(sessionId);
  } catch {
    // The next fetch shows what the server still holds.
  } finally {
    if (useTaskListStore.getState().sessionId === sessionId) useTaskListStore.setState({ resetting: false });
  }
}
