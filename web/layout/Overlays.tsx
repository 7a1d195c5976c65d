import { ZelvoLoginModal } from '../cloud/ZelvoLoginModal';
import { SettingsDialog } from '../settings/SettingsDialog';
import { useUiStore } from '../state/uiStore';

/** Dialogs that sit on top of the main shell: settings and the cloud sign-in. */
export function Overlays() {
  const settingsOpen = useUiStore((ui) => ui.settingsModalOpen);
  return (
    <>
      {settingsOpen && <SettingsDialog />}
      <ZelvoLoginModal />
    </>
  );
}
