import { useT } from '../i18n';
import { SettingsDialog } from '../settings/SettingsDialog';
import { useUiStore } from '../state/uiStore';
import { Dialog } from './Dialog';
import { EmptyRegion } from './EmptyRegion';

/** Dialogs that sit on top of the main shell: settings and the cloud sign-in. */
export function Overlays() {
  const t = useT();
  const settingsOpen = useUiStore((ui) => ui.settingsModalOpen);
  const loginOpen = useUiStore((ui) => ui.zelvoLoginModalOpen);
  const setLoginOpen = useUiStore((ui) => ui.setZelvoLoginModalOpen);
  return (
    <>
      {settingsOpen && <SettingsDialog />}
      {loginOpen && (
        <Dialog
          title={t('zelvo.loginTitle')}
          onClose={() => setLoginOpen(false)}
          testId="zelvo-login-dialog"
          width={480}
        >
          <EmptyRegion region="zelvo-login">
            <p>{t('zelvo.loginEmpty')}</p>
          </EmptyRegion>
        </Dialog>
      )}
    </>
  );
}
