import { useT } from '../i18n';
import { Icon } from '../ui/Icon';
import {
  isListComplete,
  resetCompletedTasks,
  toggleTaskListExpanded,
  useTaskListStore,
} from '../conversation/taskList';
import { TaskStatusSymbol } from './messages/StatusCards';

export function TaskListPanel({ sessionId }: { sessionId: string }) {
  const t = useT();
  const list = useTaskListStore();
  if (list.sessionId !== sessionId || list.tasks.length === 0) return null;
  const complete = isListComplete(list.tasks);
  if (complete && list.completedAndDismissed) return null;
  const done = list.tasks.filter((task) => task.status === 'completed').length;
  const percent = Math.round((done / list.tasks.length) * 100);
  return (
    <section className="task-panel" aria-label={t('tasks.title')} data-testid="task-panel">
      <div className="task-panel__header">
        <button
          type="button"
          className="task-panel__toggle"
          aria-expanded={list.expanded}
          onClick={toggleTaskListExpanded}
        >
          <Icon name="checklist" />
          <span>{t('tasks.title')}</span>
          <span
            className="task-panel__progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
            aria-label={t('tasks.progress', { done, total: list.tasks.length })}
          >
            <span
              className={`task-panel__bar${complete ? ' task-panel__bar--done' : ''}`}
              style={{ width: `${percent}%` }}
            />
          </span>
          <span>
            {done}/{list.tasks.length}
          </span>
          <Icon name="expand_more" className={list.expanded ? 'icon--turned' : undefined} />
        </button>
        {complete && (
          <button
            type="button"
            className="icon-button"
            aria-label={t('tasks.dismissCompleted')}
            title={t('tasks.dismissCompleted')}
            onClick={() => void resetCompletedTasks(sessionId)}
          >
            <Icon name="close" />
          </button>
        )}
      </div>
      {list.expanded && (
        <ul className="task-panel__rows">
          {list.tasks.map((task) => (
            <li
              key={task.id}
              className={task.status === 'completed' ? 'task-row task-row--done' : 'task-row'}
            >
              <TaskStatusSymbol status={task.status} />
              <span className="muted">#{task.id}</span>
              <span className="task-row__subject">{task.subject}</span>
              {task.status === 'in_progress' && task.activeForm && (
                <span className="task-row__active">
                  <span className="pulse-dot" aria-hidden="true" /> {task.activeForm}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
