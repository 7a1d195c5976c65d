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

/** Background work once ready: reopen the saved tabs and reconnect the active conversation. */
export async function restoreWorkspace(): Promise<void> {
  try {
    await useTabStore.getState().restoreTabs();
    const active = getActiveTab(useTabStore.getState());
    if (active && active.type === 'session') await connectConversation(active.sessionId);
  } catch (error) {
    console.warn('[app] Failed to restore tabs:', error);
  }
}
