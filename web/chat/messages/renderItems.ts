// From the conversation's messages to what the list shows: single messages and groups of tool calls,
// with results and sub-agent calls attached to the call they belong to.
import { isAgentTask } from '../../conversation/backgroundTasks';
import type { ToolResultMessage, ToolUseMessage, UIMessage } from '../../conversation/types';

export type RenderItem =
  | { kind: 'message'; id: string; message: UIMessage }
  | { kind: 'tool_group'; id: string; toolCalls: ToolUseMessage[] };

export interface RenderModel {
  items: RenderItem[];
  resultsByToolUse: Map<string, ToolResultMessage>;
  childrenByParent: Map<string, ToolUseMessage[]>;
}

/** The question on screen: the pending prompt's call, else the last unanswered question. */
function currentQuestionId(
  messages: UIMessage[],
  answered: Set<string>,
  pendingToolUseId: string | null,
): string | null {
  if (pendingToolUseId) return pendingToolUseId;
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index];
    if (
      message.type === 'tool_use' &&
      message.toolName === 'AskUserQuestion' &&
      !answered.has(message.toolUseId)
    ) {
      return message.toolUseId;
    }
  }
  return null;
}

export function buildRenderItems(messages: UIMessage[], pendingToolUseId: string | null = null): RenderModel {
  const callIds = new Set<string>();
  for (const message of messages) if (message.type === 'tool_use') callIds.add(message.toolUseId);
  const resultsByToolUse = new Map<string, ToolResultMessage>();
  for (const message of messages) {
    if (message.type === 'tool_result' && callIds.has(message.toolUseId))
      resultsByToolUse.set(message.toolUseId, message);
  }
  const questionId = currentQuestionId(messages, new Set(resultsByToolUse.keys()), pendingToolUseId);
  const childrenByParent = new Map<string, ToolUseMessage[]>();
  const items: RenderItem[] = [];
  let group: ToolUseMessage[] | null = null;
  const endGroup = () => {
    if (group && group.length > 0)
      items.push({ kind: 'tool_group', id: `group-${group[0].id}`, toolCalls: group });
    group = null;
  };

  for (const message of messages) {
    if (message.type === 'assistant_text' && message.content.trim() === '') continue;
    if (message.type === 'background_task' && isAgentTask(message.task)) continue;
    if (message.type === 'tool_result') {
      if (callIds.has(message.toolUseId)) continue;
      if (message.parentToolUseId && callIds.has(message.parentToolUseId)) continue;
    }
    if (message.type === 'tool_use') {
      if (message.parentToolUseId && callIds.has(message.parentToolUseId)) {
        const siblings = childrenByParent.get(message.parentToolUseId) ?? [];
        siblings.push(message);
        childrenByParent.set(message.parentToolUseId, siblings);
        endGroup();
        continue;
      }
      if (message.toolName === 'AskUserQuestion') {
        endGroup();
        if (resultsByToolUse.has(message.toolUseId) || message.toolUseId === questionId) {
          items.push({ kind: 'message', id: message.id, message });
        }
        continue;
      }
      const current: ToolUseMessage[] | null = group;
      const isAgent = message.toolName === 'Agent';
      if (current && current.length > 0 && (current[0].toolName === 'Agent') !== isAgent) endGroup();
      group ??= [];
      group.push(message);
      continue;
    }
    endGroup();
    items.push({ kind: 'message', id: message.id, message });
  }
  endGroup();
  return { items, resultsByToolUse, childrenByParent };
}
