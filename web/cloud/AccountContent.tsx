import { useEffect, useState } from 'react';
import { logoutZelvo } from '../api/zelvo';
import { errorMessage } from '../api/errors';
import { useT } from '../i18n';
import { showToast, useUiStore } from '../state/uiStore';
import { Icon } from '../ui/Icon';
import { isSignedIn, useAccountStore } from './accountStore';
import { useCloudProjectsStore } from './cloudProjectsStore';
import './cloud.css';

/** The Account screen: who is signed in to the cloud, with sign-in and sign-out. */
export function AccountContent() {
  const t = useT();
  const status = useAccountStore((account) => account.status);
  const readStatus = useAccountStore((account) => account.readStatus);
  const loginOpen = useUiStore((ui) => ui.zelvoLoginModalOpen);
  const setLoginOpen = useUiStore((ui) => ui.setZelvoLoginModalOpen);
  const [busy, setBusy] = useState(false);

  // Read when shown, and again whenever the sign-in dialog closes.
  useEffect(() => {
    if (!loginOpen) void readStatus();
  }, [loginOpen, readStatus]);

  const signedIn = isSignedIn(status);

  const signOut = async () => {
    setBusy(true);
    try {
      await logoutZelvo();
      await readStatus();
      void useCloudProjectsStore.getState().refreshProjects();
      showToast('info', t('settings.account.signedOut'));
    } catch (error) {
      showToast('error', t('settings.account.signOutFailed', { error: errorMessage(error) }));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="account-content" aria-labelledby="account-title" data-testid="account-content">
      <h3 id="account-title" className="account-title">
        {t('settings.account.title')}
      </h3>
      <p className="account-description">{t('settings.account.description')}</p>
      <div className="account-card">
        <div className="account-card-text">
          <strong>{t('settings.account.zelvoTitle')}</strong>
          <span data-testid="account-state">
            {signedIn
              ? t('zelvo.signedInAs', { account: status?.account ?? '' })
              : t('settings.account.notSignedIn')}
          </span>
        </div>
        {signedIn ? (
          <button
            type="button"
            className="button button-secondary"
            onClick={() => void signOut()}
            disabled={busy}
          >
            {busy && <Icon name="progress_activity" className="spin" />}
            {t('zelvo.signOut')}
          </button>
        ) : (
          <button type="button" className="button button-primary" onClick={() => setLoginOpen(true)}>
            {t('zelvo.signIn')}
          </button>
        )}
      </div>
      <p className="account-hint">{t('settings.account.zelvoHint')}</p>
    </section>
  );
}
