// The change cards of a conversation, reloaded whenever it returns to idle or its turns change.
import { useEffect, useMemo, useState } from 'react';
import { ApiError } from '../../api/errors';
import { conversationHost } from '../../conversation/hostLinks';
import type { ConversationState } from '../../conversation/types';
import { fetchCheckpoints, fetchWorkspaceDir } from './checkpointApi';
import { forkAnchors } from './forkAnchors';
import { deriveTurns, matchCheckpoints, type MatchedCheckpoint } from './turns';

export interface ChangeCardModel extends MatchedCheckpoint {
  workDir: string | null;
}

export interface TurnChanges {
  cards: ChangeCardModel[];
  error: string | null;
  /** Null while forking is not offered (the conversation is working). */
  anchors: Map<string, string> | null;
}

function errorText(error: unknown): string {
  if (error instanceof ApiError) {
    const body = error.body as { message?: unknown } | null;
    if (body && typeof body.message === 'string') return body.message;
  }
  return error instanceof Error ? error.message : String(error);
}

export function isIdle(state: ConversationState): boolean {
  return (
    state.chatState === 'idle' &&
    state.streamingText === '' &&
    state.activeThinkingId === null &&
    state.activeToolUseId === null
  );
}

export function useTurnChanges(sessionId: string, state: ConversationState): TurnChanges {
  const teamMember = conversationHost().isTeamMember(sessionId);
  const idle = isIdle(state) && !teamMember;
  const turns = useMemo(() => deriveTurns(state.messages), [state.messages]);
  const turnsKey = turns.map((turn) => `${turn.messageId}:${turn.userMessageIndex}`).join('|');
  const [loaded, setLoaded] = useState<{ cards: ChangeCardModel[]; error: string | null }>({ cards: [], error: null });

  useEffect(() => {
    if (!idle || turns.length === 0) {
      if (turns.length === 0) setLoaded({ cards: [], error: null });
      return;
    }
    let current = true;
    Promise.all([fetchCheckpoints(sessionId), fetchWorkspaceDir(sessionId)])
      .then(([checkpoints, workDir]) => {
        if (!current) return;
        const cards = matchCheckpoints(turns, checkpoints).map((match) => ({
          ...match,
          workDir: match.checkpoint.workDir ?? workDir,
        }));
        setLoaded({ cards, error: null });
      })
      .catch((error: unknown) => current && setLoaded((previous) => ({ cards: previous.cards, error: errorText(error) })));
    return () => {
      current = false;
    };
    // turnsKey stands for turns: the cards follow the turns' identity, not every message edit.
  }, [sessionId, idle, turnsKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const anchors = useMemo(() => (idle ? forkAnchors(state.messages, turns) : null), [idle, state.messages, turns]);
  // Cards are matched to the turns as they are now (ids change when the history reloads).
  const cards = useMemo(
    () =>
      loaded.cards.flatMap((card) => {
        const turn = turns.find((candidate) => candidate.userMessageIndex === card.turn.userMessageIndex);
        return turn ? [{ ...card, turn, isLatest: turn === turns[turns.length - 1] }] : [];
      }),
    [loaded.cards, turns],
  );
  return { cards, error: cards.length === 0 ? loaded.error : null, anchors };
}
