// The chat's notice while a conversation runs on the offline scripted model.
import { OFFLINE_MODEL_ID } from '../settings/providers/builtInModels';
import { OfflineModelNotice } from '../settings/providers/AddProviderAction';
import { getSessionModelChoice } from '../conversation/sessionRuntime';
import { useSettingsStore } from '../settings/settingsStore';
import type { UIMessage } from '../conversation/types';
import { useConversationState } from './useConversation';

/**
 * The model a conversation runs on as far as the page can tell: the model
 * named on its last reply, else its own choice, else the server's current model.
 */
export function sessionModelId(
  messages: readonly UIMessage[],
  choiceModelId: string | null,
  currentModelId: string | null,
): string | null {
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index];
    if (message.type === 'assistant_text' && message.model) return message.model;
  }
  return choiceModelId ?? currentModelId;
}

export function SessionOfflineNotice({ sessionId }: { sessionId: string }) {
  const messages = useConversationState(sessionId).messages;
  const currentModelId = useSettingsStore((settings) => settings.currentModel?.id ?? null);
  const model = sessionModelId(messages, getSessionModelChoice(sessionId)?.modelId ?? null, currentModelId);
  return model === OFFLINE_MODEL_ID ? <OfflineModelNotice /> : null;
}
