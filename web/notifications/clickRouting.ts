import { connectConversation, lookupSessionTitle } from '../state/conversationLinks';
import { SCHEDULED_TAB_ID } from '../state/persistedTabs';
import { useTabStore } from '../state/tabStore';
import { onNotificationClicked } from './desktopNotifications';
import type { NotificationTarget } from './targets';

export function openNotificationTarget(target: NotificationTarget): void {
  const { openTab } = useTabStore.getState();
  if (target.type === 'scheduled') {
    openTab(SCHEDULED_TAB_ID, 'Scheduled Tasks', 'scheduled');
    return;
  }
  const title = target.title || lookupSessionTitle(target.sessionId) || 'Session';
  openTab(target.sessionId, title, 'session');
  void connectConversation(target.sessionId).catch((error) =>
    console.warn('[desktopNotifications] failed to connect conversation:', error),
  );
}

/** Registered once by the outer application component. */
export function installNotificationClickRouting(): () => void {
  return onNotificationClicked(openNotificationTarget);
}
