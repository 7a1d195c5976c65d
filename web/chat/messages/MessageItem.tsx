import { memo } from 'react';
import type { UIMessage } from '../../conversation/types';
import { PermissionCard } from './PermissionCard';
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
}

function MessageView({ message, context }: { message: UIMessage; context: ItemContext }) {
  switch (message.type) {
    case 'user_text':
      return <UserMessageView message={message} />;
    case 'assistant_text':
      return <AssistantMessageView message={message} />;
    case 'thinking':
      return <ThinkingView message={message} active={message.id === context.activeThinkingId} />;
    case 'tool_use':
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
