// What the sidebar's buttons do beyond the list itself: tabs, conversations, the sign-in prompt.
import type { SessionSummary } from '../../api/sessions';
import { useCloudProjectsStore } from '../../cloud/cloudProjectsStore';
import { t } from '../../i18n';
import { connectConversation } from '../../state/conversationLinks';
import { useTabStore } from '../../state/tabStore';
import { showToast, useUiStore } from '../../state/uiStore';
import { createErrorText } from '../start/createErrors';
import { UNCLASSIFIED_KEY } from './grouping';
import { useSessionListStore } from './sessionListStore';
import { useSidebarPreferencesStore } from './sidebarPreferencesStore';

/** A deleted session's tab closes, and with it its conversation socket. */
export function closeSessionViews(sessionIds: string[]): void {
  const tabs = useTabStore.getState();
  for (const id of sessionIds) tabs.closeTab(id);
}

function closeSidebarOnSmallScreens(isMobile: boolean): void {
  if (isMobile) useUiStore.getState().setSidebarOpen(false);
}

export function openSession(session: SessionSummary, isMobile: boolean): void {
  useSessionListStore.getState().setActiveSession(session.id);
  useTabStore
    .getState()
    .openTab(session.id, session.title.trim() === '' ? t('session.untitled') : session.title);
  void connectConversation(session.id);
  closeSidebarOnSmallScreens(isMobile);
}

/**
 * The cloud project a new session belongs to: the group's, none for Unclassified; without a group the
 * first project, or a sign-in prompt / a hint when there is none to take. Undefined means "do not create".
 */
export function projectKeyForNewSession(groupKey: string | null): { key: string | null } | undefined {
  if (groupKey !== null) return { key: groupKey === UNCLASSIFIED_KEY ? null : groupKey };
  const cloud = useCloudProjectsStore.getState();
  if (cloud.needsLogin) {
    useUiStore.getState().setZelvoLoginModalOpen(true);
    return undefined;
  }
  if (cloud.projects.length === 0) {
    showToast('warning', t('sidebar.zelvoNoProjects'));
    return undefined;
  }
  return { key: cloud.projects[0].key };
}

/** The folder the plain "New session" button reuses: the active session's, else its project root. */
export function activeSessionFolder(): string | null {
  const { sessions, activeSessionId } = useSessionListStore.getState();
  const active = sessions.find((session) => session.id === activeSessionId);
  return active?.workDir ?? active?.projectRoot ?? null;
}

export async function startNewSession(options: {
  groupKey: string | null;
  workDir: string | null;
  isMobile: boolean;
}): Promise<void> {
  const project = projectKeyForNewSession(options.groupKey);
  if (!project) return;
  try {
    const id = await useSessionListStore
      .getState()
      .createSession(options.workDir, project.key ? { zelvoProjectKey: project.key } : {});
    if (project.key) useSidebarPreferencesStore.getState().unhideProjects([project.key]);
    useTabStore.getState().openTab(id, t('sidebar.newSession'));
    void connectConversation(id);
    closeSidebarOnSmallScreens(options.isMobile);
  } catch (error) {
    showToast('error', createErrorText(error, t));
  }
}
