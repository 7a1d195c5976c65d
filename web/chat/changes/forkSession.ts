// Forking: a new session from a stored message, opened in its own tab.
import { errorMessage } from '../../api/errors';
import { t } from '../../i18n';
import { connectToSession } from '../../conversation/conversationStore';
import { useTabStore } from '../../state/tabStore';
import { showToast } from '../../state/uiStore';
import { useSessionListStore } from '../sidebar/sessionListStore';

let running = false;

/** One fork at a time; resolves false when another is still running or this one failed. */
export async function forkFromMessage(sessionId: string, transcriptMessageId: string): Promise<boolean> {
  if (running) return false;
  running = true;
  try {
    const branched = await useSessionListStore.getState().branchSession(sessionId, transcriptMessageId);
    const title = branched.title?.trim() || t('chat.fork.newSession');
    useTabStore.getState().openTab(branched.sessionId, title);
    void connectToSession(branched.sessionId);
    showToast('success', t('chat.fork.created', { title }));
    return true;
  } catch (error) {
    showToast('error', t('chat.fork.failed', { detail: errorMessage(error) }));
    return false;
  } finally {
    running = false;
  }
}
