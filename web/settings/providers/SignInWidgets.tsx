import { useEffect, useState, type ReactNode } from 'react';
import { useT, type Translate } from '../../i18n';
import { copyText } from '../../ui/clipboard';
import { openAuthorizeUrl } from './openAuthorizeUrl';
import type { ChatgptSignInStatus, VendorSignInStatus } from './providerTypes';
import { useChatgptSignInStore, useVendorSignInStore, type SignInStore } from './signInStores';

/** Dictionary keys of one widget's texts. */
interface SignInTexts {
  intro: string;
  signIn: string;
  signingIn: string;
  signOut: string;
  signingOut: string;
  errorPrefix: string;
  openFailed: string;
}

interface SignInWidgetProps<S extends { loggedIn: boolean }> {
  store: SignInStore<S>;
  testId: string;
  texts: SignInTexts;
  /** The signed-in line. */
  account: (status: S, t: Translate) => ReactNode;
  /**
   * When the browser cannot be opened: offer the link to copy (polling starts
   * once it is copied), or keep polling in case the user opens it by hand.
   */
  offerLinkCopy: boolean;
}

/** One official service's sign-in: status, browser sign-in with polling, sign-out. */
function SignInWidget<S extends { loggedIn: boolean }>({
  store,
  testId,
  texts,
  account,
  offerLinkCopy,
}: SignInWidgetProps<S>) {
  const t = useT();
  const { status, isLoading, error, login, logout, startPolling, setError } = store();
  const [busy, setBusy] = useState(false);
  const [pendingLink, setPendingLink] = useState<string | null>(null);

  // Read the status when shown; stop any polling when the widget goes away.
  useEffect(() => {
    void store.getState().fetchStatus();
    return () => store.getState().stopPolling();
  }, [store]);

  const signIn = async () => {
    setBusy(true);
    setPendingLink(null);
    try {
      const url = await login();
      if (await openAuthorizeUrl(url)) {
        startPolling();
      } else {
        setError(t(texts.openFailed));
        if (offerLinkCopy) setPendingLink(url);
        else startPolling();
      }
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

  const errorLine = error ? (
    <p className="form-error" role="alert">
      {t(texts.errorPrefix)}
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
  const [line, label, busyLabel, action, primary] = status.loggedIn
    ? [account(status, t), texts.signOut, texts.signingOut, signOut, false]
    : [<p className="settings-notice">{t(texts.intro)}</p>, texts.signIn, texts.signingIn, signIn, true];
  return (
    <div className="sign-in-widget" data-testid={testId}>
      <div className="sign-in-row">
        {line}
        <button
          type="button"
          className={`button ${primary ? 'button-primary' : 'button-secondary'} button-small`}
          onClick={() => void action()}
          disabled={busy}
        >
          {t(busy ? busyLabel : label)}
        </button>
      </div>
      {errorLine}
      {pendingLink && (
        <button
          type="button"
          className="button button-secondary button-small"
          onClick={() => void copyLink()}
        >
          {t('settings.chatgptOfficialLogin.copyLink')}
        </button>
      )}
    </div>
  );
}

const VENDOR_TEXTS: SignInTexts = {
  intro: 'settings.vesperOfficialLogin.intro',
  signIn: 'settings.vesperOfficialLogin.signIn',
  signingIn: 'settings.vesperOfficialLogin.opening',
  signOut: 'settings.vesperOfficialLogin.signOut',
  signingOut: 'settings.vesperOfficialLogin.processing',
  errorPrefix: 'settings.vesperOfficialLogin.errorPrefix',
  openFailed: 'settings.vesperOfficialLogin.openFailed',
};

const CHATGPT_TEXTS: SignInTexts = {
  intro: 'settings.chatgptOfficialLogin.intro',
  signIn: 'settings.chatgptOfficialLogin.signIn',
  signingIn: 'settings.chatgptOfficialLogin.starting',
  signOut: 'settings.chatgptOfficialLogin.signOut',
  signingOut: 'settings.chatgptOfficialLogin.signingOut',
  errorPrefix: 'settings.chatgptOfficialLogin.errorPrefix',
  openFailed: 'settings.chatgptOfficialLogin.openFailed',
};

const vendorAccount = (status: VendorSignInStatus, t: Translate) => (
  <span>
    {'✓ '}
    {t('settings.vesperOfficialLogin.loggedInPrefix')}{' '}
    {status.subscriptionType?.toUpperCase() || t('settings.vesperOfficialLogin.unknownPlan')}
    {')'}
  </span>
);

const chatgptAccount = (status: ChatgptSignInStatus, t: Translate) => (
  <span>
    {t('settings.chatgptOfficialLogin.signedInAs')}{' '}
    {status.email || status.accountId || t('settings.chatgptOfficialLogin.defaultAccount')}
  </span>
);

export function VendorSignIn() {
  return (
    <SignInWidget
      store={useVendorSignInStore}
      testId="vendor-sign-in"
      texts={VENDOR_TEXTS}
      account={vendorAccount}
      offerLinkCopy={false}
    />
  );
}

export function ChatgptSignIn() {
  return (
    <SignInWidget
      store={useChatgptSignInStore}
      testId="chatgpt-sign-in"
      texts={CHATGPT_TEXTS}
      account={chatgptAccount}
      offerLinkCopy
    />
  );
}
