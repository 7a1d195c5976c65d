// Desktop notifications raised by a conversation: a prompt waiting for the user, a finished reply.
import { notify } from '../notifications/desktopNotifications';
import { completionBody } from '../notifications/plainText';

const PROMPT_TITLE = 'Zelvo Agent 需要你的确认';
const COMPLETION_TITLE = 'Zelvo Agent 已完成回复';

function sessionTarget(sessionId: string) {
  return { type: 'session' as const, sessionId };
}

export function notifyPermissionRequest(
  sessionId: string,
  requestId: string,
  toolName: string | undefined,
): void {
  void notify({
    title: PROMPT_TITLE,
    body: toolName ? `${toolName} 请求执行，正在等待允许。` : '有一个工具请求正在等待允许。',
    target: sessionTarget(sessionId),
    dedupeKey: `permission:${requestId}`,
    cooldownScope: 'permission-prompt',
    requestAttention: true,
  });
}

export function notifyComputerUsePermission(sessionId: string, requestId: string, reason: unknown): void {
  void notify({
    title: PROMPT_TITLE,
    body: typeof reason === 'string' && reason.trim() !== '' ? reason : 'Computer Use 正在等待允许。',
    target: sessionTarget(sessionId),
    dedupeKey: `computer-use-permission:${requestId}`,
    cooldownScope: 'permission-prompt',
    requestAttention: true,
  });
}

export function notifyReplyCompleted(sessionId: string, replyId: string | undefined, reply: string): void {
  void notify({
    title: COMPLETION_TITLE,
    body: completionBody(reply),
    target: sessionTarget(sessionId),
    dedupeKey: `agent-completion:${sessionId}:${replyId ?? Date.now()}`,
    cooldownScope: 'agent-completion',
  });
}
