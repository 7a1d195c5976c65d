import { memo, type ReactNode } from 'react';
import type { UIMessage } from '../../conversation/types';
import { ForkButton } from '../changes/ChangeCard';
import { forkFromMessage } from '../changes/forkSession';
import { PermissionCard } from './PermissionCard';
import { QuestionCard } from './QuestionCard';
import { BackgroundTaskCard, CompactionCard, GoalCard, MemoryCard, TaskSummaryCard } from './StatusCards';
import { AssistantMessageView, ErrorMessageView, ThinkingView, UserMessageView } from './TextMessages';
import { ToolCard } from './ToolCard';
import { ToolGroup, type ToolContext } from './ToolGroup';
import { ToolResultCard } from './ToolResultCard';
import type { RenderItem } from './renderItems';

export interface ItemContext extends ToolContext {
  sessionId: string;
  activeThinkingId: string | null;
  pendingRequestId: string | null;
  /** The tool call the pending prompt belongs to (questions are answered through it). */
  pendingToolUseId: string | null;
  /** Page id → transcript id of messages a fork may start from; null while forking is not offered. */
  forkAnchors: Map<string, string> | null;
}

function Forkable({ message, context, children }: { message: UIMessage; context: ItemContext; children: ReactNode }) {
  const transcriptId = context.forkAnchors?.get(message.id);
  if (!transcriptId) return <>{children}</>;
  return (
    <>
      {children}
      <div className={`fork-row fork-row--${message.type === 'user_text' ? 'user' : 'assistant'}`}>
        <ForkButton onFork={() => forkFromMessage(context.sessionId, transcriptId)} />
      </div>
    </>
  );
}

function MessageView({ message, context }: { message: UIMessage; context: ItemContext }) {
  switch (message.type) {
    case 'user_text':
      return (
        <Forkable message={message} context={context}>
          <UserMessageView message={message} />
        </Forkable>
      );
    case 'assistant_text':
      return (
        <Forkable message={message} context={context}>
          <AssistantMessageView message={message} />
        </Forkable>
      );
    case 'thinking':
      return <ThinkingView message={message} active={message.id === context.activeThinkingId} />;
    case 'tool_use':
      if (message.toolName === 'AskUserQuestion')
        return (
          <QuestionCard
            sessionId={context.sessionId}
            call={message}
            result={context.resultsByToolUse.get(message.toolUseId)}
            open={message.toolUseId === context.pendingToolUseId}
          />
        );
      return <ToolCard call={message} result={context.resultsByToolUse.get(message.toolUseId)} />;
    case 'tool_result':
      return <ToolResultCard result={message} />;
    case 'permission_request':
      return (
        <PermissionCard
          sessionId={context.sessionId}
          message={message}
          open={message.requestId === context.pendingRequestId}
        />
      );
    case 'error':
      return <ErrorMessageView message={message} />;
    case 'task_summary':
      return <TaskSummaryCard message={message} />;
    case 'compact_summary':
      return <CompactionCard message={message} />;
    case 'background_task':
      return <BackgroundTaskCard message={message} />;
    case 'memory_event':
      return <MemoryCard message={message} />;
    case 'goal_event':
      return <GoalCard message={message} />;
    default:
      return null;
  }
}

export const RenderItemView = memo(function RenderItemView({
  item,
  context,
}: {
  item: RenderItem;
  context: ItemContext;
}) {
  if (item.kind === 'tool_group') return <ToolGroup calls={item.toolCalls} context={context} />;
  return <MessageView message={item.message} context={context} />;
});
