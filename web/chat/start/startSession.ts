// The start page's "Sending": create the session, open its tab, connect, send the first message.
import { connectToSession, sendMessage } from '../../conversation/conversationStore';
import { moveDraftModelChoice } from '../../conversation/sessionRuntime';
import type { Attachment } from '../../conversation/types';
import { useTabStore } from '../../state/tabStore';
import type { RepositoryLaunch } from '../pickers/RepositoryLaunchOptions';
import { useSessionListStore } from '../sidebar/sessionListStore';
import { useSidebarPreferencesStore } from '../sidebar/sidebarPreferencesStore';

export interface FirstMessage {
  text: string;
  attachments: Attachment[];
  /** What the chat shows when it differs from the text sent (references only). */
  displayContent?: string;
  displayAttachments?: Attachment[];
  workDir: string | null;
  launch: RepositoryLaunch;
  projectKey: string;
}

/** Resolves with the new session's id; a failed create throws before anything opens. */
export async function startSessionWithMessage(message: FirstMessage): Promise<string> {
  const { launch } = message;
  const id = await useSessionListStore.getState().createSession(message.workDir, {
    repository:
      message.workDir && launch.branch ? { branch: launch.branch, worktree: launch.worktree } : undefined,
    zelvoProjectKey: message.projectKey,
  });
  useSidebarPreferencesStore.getState().unhideProjects([message.projectKey]);
  moveDraftModelChoice(id);
  useTabStore.getState().openTab(id, 'New Session');
  await connectToSession(id);
  if (message.text.trim() !== '' || message.attachments.length > 0) {
    sendMessage(id, message.text, message.attachments, {
      displayContent: message.displayContent,
      displayAttachments: message.displayAttachments,
    });
  }
  return id;
}
