// The cloud account status and the once-per-run automatic sign-in prompt.
import { create } from 'zustand';
import { getZelvoStatus, type ZelvoAccountStatus } from '../api/zelvo';
import { useSettingsStore } from '../settings/settingsStore';
import { useUiStore } from '../state/uiStore';

interface AccountState {
  status: ZelvoAccountStatus | null;
  /** "Skip for now" was chosen during this run of the application. */
  promptSkipped: boolean;
  /** The dialog on screen was opened by the automatic prompt, which offers skipping. */
  openedByPrompt: boolean;

  /** Reads the status; a failure counts as signed out (null). */
  readStatus: () => Promise<ZelvoAccountStatus | null>;
  setStatus: (status: ZelvoAccountStatus | null) => void;
  skipPrompt: () => void;
  setOpenedByPrompt: (openedByPrompt: boolean) => void;
}

export const useAccountStore = create<AccountState>((set) => ({
  status: null,
  promptSkipped: false,
  openedByPrompt: false,

  readStatus: async () => {
    try {
      const status = await getZelvoStatus();
      set({ status });
      return status;
    } catch {
      set({ status: null });
      return null;
    }
  },
  setStatus: (status) => set(status?.loginKeyPresent ? { status, promptSkipped: false } : { status }),
  skipPrompt: () => set({ promptSkipped: true }),
  setOpenedByPrompt: (openedByPrompt) => set({ openedByPrompt }),
}));

export function isSignedIn(status: ZelvoAccountStatus | null): boolean {
  return status?.loginKeyPresent === true;
}

/**
 * Once the application is ready: ask to sign in unless signed in, skipped
 * during this run, or turned away for good ("Don't ask again").
 */
export async function promptSignInWhenNeeded(): Promise<void> {
  if (useSettingsStore.getState().signInPromptDismissed) return;
  const status = await useAccountStore.getState().readStatus();
  // An unreadable status says nothing about the account: no prompt on a guess.
  if (!status || isSignedIn(status) || useAccountStore.getState().promptSkipped) return;
  useAccountStore.getState().setOpenedByPrompt(true);
  useUiStore.getState().setZelvoLoginModalOpen(true);
}
