import { useEffect, useState } from 'react';
import { useT, type Translate } from '../../i18n';
import type { ApiRetry, ConversationState } from '../../conversation/types';

export function formatElapsed(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

/** The word shown while working: the server's verb (translated when the dictionary knows it) or one per state. */
export function activityText(
  state: Pick<ConversationState, 'statusVerb' | 'chatState'>,
  t: Translate,
): string {
  if (state.statusVerb) {
    const key = `serverVerb.${state.statusVerb}`;
    const translated = t(key);
    return translated === key ? state.statusVerb : translated;
  }
  switch (state.chatState) {
    case 'thinking':
      return t('serverVerb.Thinking');
    case 'compacting':
      return t('chat.compact.running');
    case 'tool_executing':
      return t('serverVerb.Running');
    default:
      return t('serverVerb.Working');
  }
}

export function retryErrorLabel(retry: ApiRetry, t: Translate): string {
  if (retry.errorStatus !== undefined) return t('chat.retry.http', { status: retry.errorStatus });
  if (retry.errorType) return retry.errorType.replace(/[_-]+/g, ' ');
  return t('chat.retry.network');
}

function RetryNotice({ retry }: { retry: ApiRetry }) {
  const t = useT();
  const remaining = () => Math.max(0, Math.ceil((retry.receivedAt + retry.retryDelayMs - Date.now()) / 1000));
  const [seconds, setSeconds] = useState(remaining);
  useEffect(() => {
    setSeconds(remaining());
    const timer = setInterval(() => setSeconds(remaining()), 1000);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [retry]);
  return (
    <div className="activity-line activity-line--retry" data-testid="retry-notice">
      <span>{t('chat.retry.title')}</span> ·{' '}
      <span>{t('chat.retry.attempt', { attempt: retry.attempt, max: retry.maxRetries })}</span> ·{' '}
      <span>{retryErrorLabel(retry, t)}</span> · <span>{t('chat.retry.waiting', { seconds })}</span>
      {retry.errorMessage && <div className="muted">{retry.errorMessage}</div>}
    </div>
  );
}

export function ActivityLine({ state }: { state: ConversationState }) {
  const t = useT();
  if (state.apiRetry) return <RetryNotice retry={state.apiRetry} />;
  return (
    <div className="activity-line" data-testid="activity-line">
      <span className="activity-line__mark" aria-hidden="true">
        ✦
      </span>
      <span>{activityText(state, t)}...</span>
      {state.elapsedSeconds > 0 && <span className="muted"> {formatElapsed(state.elapsedSeconds)}</span>}
      {state.tokenUsage.output_tokens > 0 && (
        <span className="muted"> · ↓ {state.tokenUsage.output_tokens}</span>
      )}
    </div>
  );
}
