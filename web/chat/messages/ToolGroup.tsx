import { useState } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import type { AgentTaskNotification, ToolResultMessage, ToolUseMessage } from '../../conversation/types';
import { AgentCard } from './AgentCard';
import { ToolCard } from './ToolCard';
import { groupSummary } from './toolText';

export interface ToolContext {
  resultsByToolUse: Map<string, ToolResultMessage>;
  childrenByParent: Map<string, ToolUseMessage[]>;
  agentTaskNotifications: Record<string, AgentTaskNotification>;
  streaming: boolean;
}

type GroupState = 'running' | 'failed' | 'done';

function groupState(calls: ToolUseMessage[], context: ToolContext): GroupState {
  let failed = false;
  const visit = (call: ToolUseMessage): boolean => {
    const result = context.resultsByToolUse.get(call.toolUseId);
    if (!result) return true;
    if (result.isError) failed = true;
    return (context.childrenByParent.get(call.toolUseId) ?? []).some(visit);
  };
  const running = calls.map(visit).some(Boolean);
  if (running || context.streaming) return 'running';
  return failed ? 'failed' : 'done';
}

function CallCard({
  call,
  context,
  compact,
}: {
  call: ToolUseMessage;
  context: ToolContext;
  compact?: boolean;
}) {
  if (call.toolName === 'Agent') {
    return (
      <AgentCard
        call={call}
        result={context.resultsByToolUse.get(call.toolUseId)}
        childCalls={context.childrenByParent.get(call.toolUseId) ?? []}
        resultsByToolUse={context.resultsByToolUse}
        notification={context.agentTaskNotifications[call.toolUseId]}
        streaming={context.streaming}
      />
    );
  }
  return <ToolCard call={call} result={context.resultsByToolUse.get(call.toolUseId)} compact={compact} />;
}

export function ToolGroup({ calls, context }: { calls: ToolUseMessage[]; context: ToolContext }) {
  const t = useT();
  const state = groupState(calls, context);
  const hasChildren = calls.some((call) => (context.childrenByParent.get(call.toolUseId)?.length ?? 0) > 0);
  const [userExpanded, setUserExpanded] = useState<boolean | null>(null);
  if (calls.every((call) => call.toolName === 'Agent') || calls.length === 1) {
    return (
      <div className="tool-group tool-group--single">
        {calls.map((call) => (
          <CallCard key={call.id} call={call} context={context} />
        ))}
      </div>
    );
  }
  const expanded = userExpanded ?? (state === 'running' || hasChildren);
  return (
    <div className="tool-group" data-testid="tool-group">
      <button
        type="button"
        className="tool-group__summary"
        aria-expanded={expanded}
        onClick={() => setUserExpanded(!expanded)}
      >
        <Icon name={expanded ? 'expand_less' : 'expand_more'} />
        <span>{groupSummary(calls, t)}</span>
        {state === 'running' && <span className="spinner" role="img" aria-label={t('chat.group.running')} />}
        {state === 'failed' && <Icon name="error" className="icon--error" />}
        {state === 'done' && <Icon name="check_circle" className="icon--success" />}
      </button>
      {expanded && (
        <div className="tool-group__calls">
          {calls.map((call) => (
            <CallCard key={call.id} call={call} context={context} compact />
          ))}
        </div>
      )}
    </div>
  );
}
