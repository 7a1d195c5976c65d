import { useState } from 'react';
import { useT } from '../../i18n';
import { Dialog } from '../../layout/Dialog';
import { Icon } from '../../ui/Icon';
import type { AgentTaskNotification, ToolResultMessage, ToolUseMessage } from '../../conversation/types';
import { agentResultText, agentStatus, cleanAgentResult } from './agentStatus';
import { Markdown } from './Markdown';
import { ToolCard } from './ToolCard';

const STATUS_KEYS = {
  starting: 'chat.agent.starting',
  running: 'chat.agent.running',
  done: 'chat.agent.done',
  failed: 'chat.agent.failed',
  stopped: 'chat.agent.stopped',
} as const;

export function AgentCard({
  call,
  result,
  childCalls,
  resultsByToolUse,
  notification,
  streaming,
}: {
  call: ToolUseMessage;
  result?: ToolResultMessage;
  childCalls: ToolUseMessage[];
  resultsByToolUse: Map<string, ToolResultMessage>;
  notification?: AgentTaskNotification;
  streaming: boolean;
}) {
  const t = useT();
  const [expanded, setExpanded] = useState(false);
  const [viewing, setViewing] = useState(false);
  const status = agentStatus({ notification, result, streaming, hasChildren: childCalls.length > 0 });
  const output = result ? agentResultText(result.content) : '';
  const description = typeof call.input.description === 'string' ? call.input.description : '';
  return (
    <div className="tool-card agent-card" data-testid="agent-card">
      <div className="agent-card__header">
        <Icon name="smart_toy" />
        <span className="tool-card__name">{t('chat.agent.title')}</span>
        <span className="tool-card__detail">{description}</span>
        <span className={`status-pill status-pill--${status}`}>{t(STATUS_KEYS[status])}</span>
        <button
          type="button"
          className="icon-button"
          aria-expanded={expanded}
          aria-label={expanded ? t('chat.collapse') : t('chat.expand')}
          onClick={() => setExpanded((v) => !v)}
        >
          <Icon name={expanded ? 'expand_less' : 'expand_more'} />
        </button>
      </div>
      {!expanded && (
        <div className="agent-card__preview">
          {output ? (
            <p className="two-line-preview">{output}</p>
          ) : (
            childCalls
              .slice(-2)
              .map((child) => (
                <ToolCard
                  key={child.id}
                  call={child}
                  result={resultsByToolUse.get(child.toolUseId)}
                  compact
                />
              ))
          )}
        </div>
      )}
      {expanded && (
        <div className="agent-card__children">
          {childCalls.length === 0 ? (
            <p className="muted">{t('chat.agent.noActivity')}</p>
          ) : (
            childCalls.map((child) => (
              <ToolCard key={child.id} call={child} result={resultsByToolUse.get(child.toolUseId)} compact />
            ))
          )}
        </div>
      )}
      {output && (
        <button type="button" className="link-button" onClick={() => setViewing(true)}>
          {t('chat.agent.viewResult')}
        </button>
      )}
      {viewing && (
        <Dialog title={description || t('chat.agent.title')} onClose={() => setViewing(false)} width={900}>
          <Markdown content={cleanAgentResult(output)} variant="document" />
        </Dialog>
      )}
    </div>
  );
}
