// Whether a sub-agent call is starting, running or finished, from its result and background notification.
import type { AgentTaskNotification, ToolResultMessage } from '../../conversation/types';
import { resultText } from './toolText';

export type AgentStatus = 'starting' | 'running' | 'done' | 'failed' | 'stopped';

/** The result text of an agent call: text blocks joined; a completed status object contributes its content. */
export function agentResultText(content: unknown): string {
  if (content && typeof content === 'object' && !Array.isArray(content)) {
    const record = content as Record<string, unknown>;
    if (record.status === 'completed') return resultText(record.content);
  }
  return resultText(content);
}

export function isLaunchAcknowledgement(text: string): boolean {
  return (
    text.startsWith('Async agent launched successfully.') ||
    text.startsWith('Remote agent launched in the cloud runner.') ||
    (text.startsWith('Spawned successfully.') &&
      text.includes('The agent is now running and will receive instructions via mailbox.')) ||
    text.includes(
      'The agent is working in the background. You will be notified automatically when it completes.',
    ) ||
    text.includes('The agent is running remotely. You will be notified automatically when it completes.')
  );
}

export function agentStatus(input: {
  notification?: AgentTaskNotification;
  result?: ToolResultMessage;
  streaming: boolean;
  hasChildren: boolean;
}): AgentStatus {
  const { notification, result } = input;
  if (notification?.status === 'failed') return 'failed';
  if (notification?.status === 'stopped') return 'stopped';
  if (notification?.status === 'completed') return 'done';
  const launched = result ? isLaunchAcknowledgement(agentResultText(result.content)) : false;
  if (result && !launched) return result.isError ? 'failed' : 'done';
  if (input.streaming || input.hasChildren || launched) return 'running';
  return 'starting';
}

/** The result as shown in the "View result" dialog, without bookkeeping lines. */
export function cleanAgentResult(text: string): string {
  return text
    .replace(/<usage>[\s\S]*?<\/usage>/g, '')
    .split('\n')
    .filter(
      (line) =>
        !line.startsWith('agentId:') && !/^\s*(total_tokens|tool_uses|duration_ms)\s*:?\s*\d+\s*$/.test(line),
    )
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
