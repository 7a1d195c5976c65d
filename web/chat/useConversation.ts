import { useConversationStore } from '../conversation/conversationStore';
import { defaultConversationState, type ConversationState } from '../conversation/types';

const fallback = defaultConversationState();

/** The conversation of one session, re-rendering only when that session changes. */
export function useConversationState(sessionId: string): ConversationState {
  return useConversationStore((store) => store.sessions[sessionId] ?? fallback);
}
