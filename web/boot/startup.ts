import { H5ConnectionRequiredError } from '../api/errors';
import { initializeServerConnection, isDesktopRuntime } from '../api/serverConnection';
import { useSettingsStore } from '../settings/settingsStore';
import { connectConversation } from '../state/conversationLinks';
import { getActiveTab, useTabStore } from '../state/tabStore';

export type StartupOutcome =
  | { kind: 'ready' }
  | { kind: 'server-failed'; message: string }
  | { kind: 'h5-connect'; error: H5ConnectionRequiredError };

/** Connects to the server and loads the settings; the root decides which screen follows. */
export async function runStartupSequence(): Promise<StartupOutcome> {
  try {
    await initializeServerConnection();
    await useSettingsStore.getState().fetchAll();
    return { kind: 'ready' };
  } catch (error) {
    if (!isDesktopRuntime() && error instanceof H5ConnectionRequiredError)
      return { kind: 'h5-connect', error };
    return { kind: 'server-failed', message: error instanceof Error ? error.message : String(error) };
  }
}

/**
 * Reopens the saved tabs. The root waits for this before showing the main
 * layout, so nothing typed into the start page is thrown away when a restored
 * conversation takes its place. A failure leaves no tabs open.
 */
export async function restoreSavedTabs(): Promise<void> {
  try {
    await useTabStore.getState().restoreTabs();
  } catch (error) {
    console.warn('[app] Failed to restore tabs:', error);
  }
}

/** Background work once the layout shows: reconnect the active conversation. */
export async function connectActiveConversation(): Promise<void> {
  try {
    const active = getActiveTab(useTabStore.getState());
    if (active && active.type === 'session') await connectConversation(active.sessionId);
  } catch (error) {
    console.warn('[app] Failed to reconnect the open conversation:', error);
  }
}
