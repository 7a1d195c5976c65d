// The open conversation: header, messages, task list and the composer.
import { useEffect } from 'react';
import { getLocale } from '../i18n';
import { useTabStore } from '../state/tabStore';
import { Icon } from '../ui/Icon';
import { connectToSession, sendMessage } from '../conversation/conversationStore';
import { conversationHost, useSessionFactsStore, type SessionFacts } from '../conversation/hostLinks';
import { loadSessionTasks, useTaskListStore } from '../conversation/taskList';
import type { ConversationState } from '../conversation/types';
import './chat.css';
import { ComputerUseDialog } from './messages/ComputerUseDialog';
import { MessageList } from './messages/MessageList';
import { SessionOfflineNotice } from './OfflineModelNotice';
import { Composer, type ComposerSend } from './composer/Composer';
import { RewindOutcomeNotice } from './changes/RewindOutcomeNotice';
import { EmptySessionDirectoryBar, SessionInfoBar } from './directory/DirectoryBar';
import { recreateEmptySession } from './directory/relocateSession';
import { useDirectoryLaunch } from './directory/useDirectoryLaunch';
import { SlashPanelHost } from './inspector/SlashPanelHost';
import { TaskListPanel } from './TaskListPanel';
import { useConversationState } from './useConversation';
import { showToast } from '../state/uiStore';
import { createErrorText } from './start/createErrors';
import { useT } from '../i18n';

const TASK_POLL_MS = 1000;

function lastFolder(path: string | null | undefined): string {
  if (!path) return '';
  const cut = path.split(/[\\/]\.zelvoagent[\\/]worktrees[\\/]/)[0];
  const parts = cut.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

function useSessionFacts(sessionId: string): SessionFacts {
  return useSessionFactsStore((store) => store.facts[sessionId]) ?? {};
}

function GoalBanner({ state }: { state: ConversationState }) {
  const t = useT();
  const goal = state.activeGoal;
  if (!goal || goal.status === 'complete' || goal.action === 'completed') return null;
  return (
    <div className="goal-banner" data-testid="goal-banner">
      <Icon name="flag" /> <span>{goal.objective ?? goal.message}</span>
      {goal.status && <span className="muted"> · {t('chat.goal.statusValue', { value: goal.status })}</span>}
      {goal.budget && <span className="muted"> · {t('chat.goal.budget', { value: goal.budget })}</span>}
      {goal.elapsed && <span className="muted"> · {t('chat.goal.elapsed', { value: goal.elapsed })}</span>}
      {goal.continuations && (
        <span className="muted"> · {t('chat.goal.continuations', { value: goal.continuations })}</span>
      )}
    </div>
  );
}

function ChatHeader({
  sessionId,
  state,
  facts,
}: {
  sessionId: string;
  state: ConversationState;
  facts: SessionFacts;
}) {
  const t = useT();
  const tabTitle = useTabStore((tabs) => tabs.tabs.find((tab) => tab.sessionId === sessionId)?.title);
  const tasks = useTaskListStore((list) => (list.sessionId === sessionId ? list.tasks : []));
  const title = facts.title?.trim() || tabTitle?.trim() || t('session.untitled');
  const project = facts.projectName || lastFolder(facts.workDir ?? facts.projectRoot ?? facts.projectPath);
  const active =
    state.chatState !== 'idle' ||
    tasks.some((task) => task.status === 'in_progress') ||
    Object.values(state.backgroundAgentTasks).some((task) => task.status === 'running');
  const tokens = state.tokenUsage.input_tokens + state.tokenUsage.output_tokens;
  // What the user counts is exchanges (their messages), not the records of replies, tools and reasoning.
  const exchanges = state.messages.filter((message) => message.type === 'user_text').length;
  const numbers = new Intl.NumberFormat(getLocale() === 'zh' ? 'zh-CN' : 'en-US');
  const updated = facts.modifiedAt ? new Date(facts.modifiedAt) : null;
  return (
    <header className="chat-header" data-testid="chat-header">
      <h1 className="chat-header__title">{title}</h1>
      <div className="chat-header__facts">
        {project && (
          <span className="chip" title={t('session.projectScopeWarning')}>
            {t('session.currentProject', { project })}
          </span>
        )}
        {active && <span className="chip chip--active">{t('session.active')}</span>}
        {tokens > 0 && (
          <span className="muted" data-testid="chat-header-tokens">
            {t('common.tokenCount', { count: numbers.format(tokens) })}
          </span>
        )}
        {updated && !Number.isNaN(updated.getTime()) && (
          <span className="muted">
            {t('session.lastUpdated', {
              time: updated.toLocaleString(getLocale() === 'zh' ? 'zh-CN' : 'en'),
            })}
          </span>
        )}
        <span className="muted" data-testid="chat-header-exchanges">
          {t(exchanges === 1 ? 'session.exchangeOne' : 'session.exchangeMany', { count: exchanges })}
        </span>
      </div>
      {facts.workDirExists === false && (
        <div className="chat-header__warning" role="note">
          <Icon name="warning" />{' '}
          {t('session.workspaceUnavailable', { dir: facts.workDir ?? facts.projectPath ?? '' })}
        </div>
      )}
      <GoalBanner state={state} />
    </header>
  );
}

function EmptyConversation() {
  const t = useT();
  return (
    <div className="chat-empty" data-testid="chat-empty">
      <img className="chat-empty__logo" src="/favicon.svg" alt="" />
      <h1>{t('empty.title')}</h1>
      <p className="muted">{t('empty.subtitle')}</p>
    </div>
  );
}

/** Re-reads the task list every second while the agent works or tasks remain open. */
function useTaskPolling(sessionId: string, busy: boolean) {
  const unfinished = useTaskListStore(
    (list) => list.sessionId === sessionId && list.tasks.some((task) => task.status !== 'completed'),
  );
  useEffect(() => {
    if (!busy && !unfinished) return;
    const timer = setInterval(() => void loadSessionTasks(sessionId), TASK_POLL_MS);
    return () => clearInterval(timer);
  }, [sessionId, busy, unfinished]);
}

export function ChatView({ sessionId }: { sessionId: string }) {
  const t = useT();
  const state = useConversationState(sessionId);
  const facts = useSessionFacts(sessionId);
  const busy = state.chatState !== 'idle';
  const teamMember = conversationHost().isTeamMember(sessionId);
  const workDir = facts.workDir ?? null;
  const directory = useDirectoryLaunch(sessionId, workDir);

  useEffect(() => {
    if (!conversationHost().isTeamMember(sessionId)) void connectToSession(sessionId);
  }, [sessionId]);
  useTaskPolling(sessionId, busy);

  const empty = state.messages.length === 0 && state.streamingText === '' && !facts.messageCount;
  const prepared = empty && !teamMember ? directory.prepared : undefined;

  // A first message on another branch or in a worktree goes to a session recreated for it.
  const sendToRecreated = async (message: ComposerSend): Promise<boolean> => {
    try {
      const newId = await recreateEmptySession(sessionId, workDir, prepared);
      sendMessage(newId, message.content, message.attachments, {
        displayContent: message.displayContent,
        displayAttachments: message.displayAttachments,
      });
      return true;
    } catch (error) {
      showToast('error', createErrorText(error, t));
      return false;
    }
  };
  return (
    <section
      className="chat-view"
      data-testid="chat-view"
      data-session-id={sessionId}
      data-chat-state={state.chatState}
    >
      {empty ? <EmptyConversation /> : <ChatHeader sessionId={sessionId} state={state} facts={facts} />}
      {!empty && <MessageList sessionId={sessionId} />}
      {state.pendingComputerUsePermission && (
        <ComputerUseDialog
          sessionId={sessionId}
          requestId={state.pendingComputerUsePermission.requestId}
          request={state.pendingComputerUsePermission.request}
        />
      )}
      <div className="chat-view__bottom">
        {/* Below the list, not in it: a rewind of the only turn leaves no list to show it in. */}
        <RewindOutcomeNotice sessionId={sessionId} />
        <TaskListPanel sessionId={sessionId} />
        <SessionOfflineNotice sessionId={sessionId} />
        <SlashPanelHost sessionId={sessionId} workDir={workDir} />
        {!teamMember &&
          (empty ? (
            <EmptySessionDirectoryBar sessionId={sessionId} workDir={workDir} directory={directory} />
          ) : (
            <SessionInfoBar sessionId={sessionId} busy={busy} />
          ))}
        <Composer
          sessionId={sessionId}
          hero={empty}
          workDir={workDir}
          workDirMissing={facts.workDirExists === false}
          sendDisabled={empty && !teamMember && !directory.ready}
          onSend={prepared ? sendToRecreated : undefined}
        />
      </div>
    </section>
  );
}
