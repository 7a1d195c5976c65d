// After a provider is edited, open conversations that run on it follow the edit.
import { setSessionRuntime, useConversationStore } from '../../conversation/conversationStore';
import { getSessionModelChoice } from '../../conversation/sessionRuntime';
import { repointedChoice } from './modelCatalog';
import type { ProviderRecord } from './providerTypes';

/**
 * Pushes the edited provider to every connected, idle conversation that uses
 * it; busy conversations keep their running turn and pick it up on their next
 * model choice.
 */
export function repointIdleConversations(provider: ProviderRecord, activeId: string | null): void {
  for (const [sessionId, state] of Object.entries(useConversationStore.getState().sessions)) {
    if (state.connectionState !== 'connected' || state.chatState !== 'idle') continue;
    const choice = repointedChoice(getSessionModelChoice(sessionId), provider, activeId);
    if (choice) setSessionRuntime(sessionId, choice);
  }
}
