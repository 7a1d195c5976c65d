import { useEffect, useState, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { copyText } from '../../ui/clipboard';
import { openAuthorizeUrl } from './openAuthorizeUrl';
import { useChatgptSignInStore, useVendorSignInStore, type SignInState } from './signInStores';

/** Reads the status when shown and stops any polling when it goes away. */
function useSignInLifecycle(store: { getState: () => SignInState<{ loggedIn: boolean }> }) {
  useEffect(() => {
    void store.getState().fetchStatus();
    return () => store.getState().stopPolling();
  }, [store]);
}

interface SignInViewProps {
  testId: string;
  status: { loggedIn: boolean } | null;
  isLoading: boolean;
  error: string | null;
  errorPrefix: string;
  signedIn: ReactNode;
  signedOut: ReactNode;
}

/** The states both widgets share: loading, an error before any status, signed in, signed out. */
function SignInView({ testId, status, isLoading, error, errorPrefix, signedIn, signedOut }: SignInViewProps) {
  const t = useT();
  const errorLine = error ? (
    <p className="form-error" role="alert">
      {errorPrefix}
      {error}
    </p>
  ) : null;
  if (status === null) {
    return (
      <div className="sign-in-widget" data-testid={testId} aria-busy={isLoading || !error}>
        {errorLine ?? <p className="settings-notice">{t('common.loading')}</p>}
      </div>
    );
  }
  return (
    <div className="sign-in-widget" data-testid={testId}>
      {status.loggedIn ? signedIn : signedOut}
      {errorLine}
    </div>
  );
}

export function VendorSignIn() {
  const t = useT();
  const { status, isLoading, error, login, logout, startPolling, setError } = useVendorSignInStore();
  const [busy, setBusy] = useState(false);
  useSignInLifecycle(useVendorSignInStore);

  const signIn = async () => {
    setBusy(true);
    try {
      const url = await login();
      if (!(await openAuthorizeUrl(url))) setError(t('settings.vesperOfficialLogin.openFailed'));
      // The user may still finish in a browser they open by hand.
      startPolling();
    } catch {
      // The store holds the error.
    } finally {
      setBusy(false);
    }
  };
  const signOut = async () => {
    setBusy(true);
    await logout().catch(() => {});
    setBusy(false);
  };

  return (
    <SignInView
      testId="vendor-sign-in"
      status={status}
      isLoading={isLoading}
      error={error}
      errorPrefix={t('settings.vesperOfficialLogin.errorPrefix')}
      signedIn={
        <div className="sign-in-row">
          <span>
            {'✓ '}
            {t('settings.vesperOfficialLogin.loggedInPrefix')}{' '}
            {(status as { subscriptionType?: string } | null)?.subscriptionType?.toUpperCase() ||
              t('settings.vesperOfficialLogin.unknownPlan')}
            {')'}
          </span>
          <button
            type="button"
            className="button button-secondary button-small"
            onClick={signOut}
            disabled={busy}
          >
            {busy ? t('settings.vesperOfficialLogin.processing') : t('settings.vesperOfficialLogin.signOut')}
          </button>
        </div>
      }
      signedOut={
        <div className="sign-in-row">
          <p className="settings-notice">{t('settings.vesperOfficialLogin.intro')}</p>
          <button
            type="button"
            className="button button-primary button-small"
            onClick={signIn}
            disabled={busy}
          >
            {busy ? t('settings.vesperOfficialLogin.opening') : t('settings.vesperOfficialLogin.signIn')}
          </button>
        </div>
      }
    />
  );
}

export function ChatgptSignIn() {
  const t = useT();
  const { status, isLoading, error, login, logout, startPolling, setError } = useChatgptSignInStore();
  const [busy, setBusy] = useState(false);
  const [pendingLink, setPendingLink] = useState<string | null>(null);
  useSignInLifecycle(useChatgptSignInStore);

  const signIn = async () => {
    setBusy(true);
    setPendingLink(null);
    try {
      const url = await login();
      if (await openAuthorizeUrl(url)) {
        startPolling();
      } else {
        setPendingLink(url);
        setError(t('settings.chatgptOfficialLogin.openFailed'));
      }
    } catch {
      // The store holds the error.
    } finally {
      setBusy(false);
    }
  };
  const copyLink = async () => {
    if (!pendingLink) return;
    if (await copyText(pendingLink)) {
      setPendingLink(null);
      setError(null);
      startPolling();
    } else {
      setError(t('settings.chatgptOfficialLogin.copyFailed'));
    }
  };
  const signOut = async () => {
    setBusy(true);
    await logout().catch(() => {});
    setBusy(false);
  };
  const account = status as { email?: string; accountId?: string } | null;

  return (
    <>
      <SignInView
        testId="chatgpt-sign-in"
        status={status}
        isLoading={isLoading}
        error={error}
        errorPrefix={t('settings.chatgptOfficialLogin.errorPrefix')}
        signedIn={
          <div className="sign-in-row">
            <span>
              {t('settings.chatgptOfficialLogin.signedInAs')}{' '}
              {account?.email || account?.accountId || t('settings.chatgptOfficialLogin.defaultAccount')}
            </span>
            <button
              type="button"
              className="button button-secondary button-small"
              onClick={signOut}
              disabled={busy}
            >
              {busy
                ? t('settings.chatgptOfficialLogin.signingOut')
                : t('settings.chatgptOfficialLogin.signOut')}
            </button>
          </div>
        }
        signedOut={
          <div className="sign-in-row">
            <p className="settings-notice">{t('settings.chatgptOfficialLogin.intro')}</p>
            <button
              type="button"
              className="button button-primary button-small"
              onClick={signIn}
              disabled={busy}
            >
              {busy ? t('settings.chatgptOfficialLogin.starting') : t('settings.chatgptOfficialLogin.signIn')}
            </button>
          </div>
        }
      />
      {pendingLink && (
        <button type="button" className="button button-secondary button-small" onClick={copyLink}>
          {t('settings.chatgptOfficialLogin.copyLink')}
        </button>
      )}
    </>
  );
}
