import { useEffect } from 'react';
import type { ZelvoAccountStatus } from '../api/zelvo';
import { useSettingsStore } from '../settings/settingsStore';
import { useUiStore } from '../state/uiStore';
import { isSignedIn, useAccountStore } from './accountStore';
import { useCloudProjectsStore } from './cloudProjectsStore';
import { SignInDialog } from './SignInDialog';

/** The sign-in dialog as the UI store opens it from anywhere. */
export function ZelvoLoginModal() {
  const open = useUiStore((ui) => ui.zelvoLoginModalOpen);
  const setOpen = useUiStore((ui) => ui.setZelvoLoginModalOpen);
  const status = useAccountStore((account) => account.status);
  const readStatus = useAccountStore((account) => account.readStatus);
  const setStatus = useAccountStore((account) => account.setStatus);
  const skipPrompt = useAccountStore((account) => account.skipPrompt);
  const openedByPrompt = useAccountStore((account) => account.openedByPrompt);
  const setOpenedByPrompt = useAccountStore((account) => account.setOpenedByPrompt);
  const dismissSignInPrompt = useSettingsStore((settings) => settings.dismissSignInPrompt);

  // Every opening shows the current status, not the one from the last time.
  useEffect(() => {
    if (open) void readStatus();
  }, [open, readStatus]);

  if (!open) return null;

  const close = () => {
    setOpenedByPrompt(false);
    setOpen(false);
  };

  const onStatusChange = (next: ZelvoAccountStatus) => {
    setStatus(next);
    void useCloudProjectsStore.getState().refreshProjects();
    if (isSignedIn(next)) close();
  };

  return (
    <SignInDialog
      status={status}
      offerSkip={openedByPrompt}
      onStatusChange={onStatusChange}
      onSkip={() => {
        skipPrompt();
        close();
      }}
      onDismissForGood={() => {
        skipPrompt();
        void dismissSignInPrompt();
        close();
      }}
      onClose={close}
    />
  );
}
