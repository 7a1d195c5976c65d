import { useT } from '../../i18n';
import { useUiStore } from '../../state/uiStore';
import { Icon } from '../../ui/Icon';
import type {
  BackgroundTaskMessage,
  CompactSummaryMessage,
  GoalEventMessage,
  MemoryEventMessage,
  Task,
  TaskSummaryMessage,
} from '../../conversation/types';
import { Markdown } from './Markdown';

export function CompactionCard({ message }: { message: CompactSummaryMessage }) {
  const t = useT();
  if (message.phase === 'compacting') {
    return (
      <div className="status-card" data-testid="compaction-card">
        <span className="spinner" aria-hidden="true" /> {t('chat.compact.running')}
      </div>
    );
  }
  const title =
    message.trigger === 'auto'
      ? t('chat.compact.auto')
      : message.trigger === 'manual'
        ? t('chat.compact.manual')
        : t('chat.compact.done');
  return (
    <div className="status-card" data-testid="compaction-card">
      <div className="status-card__title">
        <Icon name="compress" /> {title}
      </div>
      {message.preTokens !== undefined && (
        <div className="muted">{t('chat.compact.preTokens', { count: message.preTokens })}</div>
      )}
      {message.messagesSummarized !== undefined && (
        <div className="muted">{t('chat.compact.summarized', { count: message.messagesSummarized })}</div>
      )}
      {message.summary && <Markdown content={message.summary} variant="compact" />}
    </div>
  );
}

const GOAL_TITLES: Record<string, string> = {
  created: 'chat.goal.set',
  replaced: 'chat.goal.set',
  status: 'chat.goal.status',
  paused: 'chat.goal.paused',
  resumed: 'chat.goal.resumed',
  completed: 'chat.goal.completed',
  cleared: 'chat.goal.cleared',
};

export function GoalCard({ message }: { message: GoalEventMessage }) {
  const t = useT();
  const rows: [string, string | undefined][] = [
    ['chat.goal.objective', message.objective],
    ['chat.goal.statusValue', message.status],
    ['chat.goal.budget', message.budget],
    ['chat.goal.continuations', message.continuations],
  ];
  return (
    <div className="status-card" data-testid="goal-card">
      <div className="status-card__title">
        <Icon name="flag" /> {t(GOAL_TITLES[message.action] ?? 'chat.goal.update')}
      </div>
      {rows.map(([key, value]) => value && <div key={key}>{t(key, { value })}</div>)}
      {message.message && <div className="muted">{message.message}</div>}
    </div>
  );
}

function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function MemoryCard({ message }: { message: MemoryEventMessage }) {
  const t = useT();
  const openSettings = useUiStore((state) => state.openSettings);
  const shown = message.files.slice(0, 3);
  const more = message.files.length - shown.length;
  return (
    <div className="status-card" data-testid="memory-card">
      <div className="status-card__title">
        <Icon name="bookmark" /> {t('chat.memory.saved', { count: message.files.length })}
      </div>
      <ul className="plain-list">
        {shown.map((file) => (
          <li key={file.path}>{fileName(file.path)}</li>
        ))}
        {more > 0 && <li className="muted">{t('chat.memory.more', { count: more })}</li>}
      </ul>
      <button type="button" className="link-button" onClick={() => openSettings('memory')}>
        {t('chat.memory.open')}
      </button>
    </div>
  );
}

const TASK_KINDS: Record<string, string> = {
  local_bash: 'chat.background.command',
  local_workflow: 'chat.background.workflow',
};

export function BackgroundTaskCard({ message }: { message: BackgroundTaskMessage }) {
  const t = useT();
  const task = message.task;
  return (
    <div className="status-card" data-testid="background-task-card">
      <div className="status-card__title">
        <Icon name="pending_actions" /> {t(TASK_KINDS[task.taskType ?? ''] ?? 'chat.background.task')}
        <span className={`status-pill status-pill--${task.status}`}>
          {t(`chat.background.status.${task.status}`)}
        </span>
      </div>
      {task.description && <div>{task.description}</div>}
      {task.usage?.totalTokens !== undefined && (
        <div className="muted">{t('chat.background.tokens', { count: task.usage.totalTokens })}</div>
      )}
    </div>
  );
}

export function TaskStatusSymbol({ status }: { status: Task['status'] }) {
  const t = useT();
  const icon =
    status === 'completed' ? 'check_circle' : status === 'in_progress' ? 'pending' : 'radio_button_unchecked';
  return (
    <span
      className={`task-symbol task-symbol--${status}`}
      role="img"
      aria-label={t(`tasks.status.${status}`)}
    >
      <Icon name={icon} />
    </span>
  );
}

export function TaskSummaryCard({ message }: { message: TaskSummaryMessage }) {
  const t = useT();
  const done = message.tasks.filter((task) => task.status === 'completed').length;
  return (
    <div className="status-card" data-testid="task-summary-card">
      <div className="status-card__title">
        <Icon name="check" /> {t('tasks.completed')} {done}/{message.tasks.length}
      </div>
      <ul className="plain-list">
        {message.tasks.map((task) => (
          <li key={task.id} className={task.status === 'completed' ? 'task-row task-row--done' : 'task-row'}>
            <TaskStatusSymbol status={task.status} /> #{task.id}{' '}
            <span className="task-row__subject">{task.subject}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
