// An empty conversation moves to another folder (or branch) by being recreated there: the server
// fixes a session's folder when it creates it.
import type { RepositoryChoice } from '../../api/sessions';
import { connectToSession, disconnectSession } from '../../conversation/conversationStore';
import {
  forgetSessionModelChoice,
  getSessionModelChoice,
  storeSessionModelChoice,
} from '../../conversation/sessionRuntime';
import { useTabStore } from '../../state/tabStore';
import { useSessionListStore } from '../sidebar/sessionListStore';

/**
 * Creates the session that replaces `oldId` in `workDir`, hands it the model choice and the tab,
 * connects it and deletes the old one. Resolves with the new id; a failed create throws and leaves
 * everything as it was. A failed delete of the old session is ignored: the new one is in place.
 */
export async function recreateEmptySession(
  oldId: string,
  workDir: string | null,
  repository?: RepositoryChoice,
): Promise<string> {
  const sessions = useSessionListStore.getState();
  const projectKey = sessions.sessions.find((session) => session.id === oldId)?.zelvoProjectKey ?? undefined;
  const newId = await sessions.createSession(workDir, { repository, zelvoProjectKey: projectKey });
  const choice = getSessionModelChoice(oldId);
  if (choice) {
    storeSessionModelChoice(newId, choice);
    forgetSessionModelChoice(oldId);
  }
  disconnectSession(oldId);
  useTabStore.getState().replaceTabSession(oldId, newId);
  await connectToSession(newId);
  await useSessionListStore
    .getState()
    .deleteSession(oldId)
    .catch(() => undefined);
  return newId;
}
