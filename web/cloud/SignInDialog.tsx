import { useEffect, useState, type FormEvent } from 'react';
import { loginZelvo, logoutZelvo, type ZelvoAccountStatus } from '../api/zelvo';
import { useT } from '../i18n';
import { Dialog } from '../layout/Dialog';
import { showToast } from '../state/uiStore';
import { Icon } from '../ui/Icon';
import { TextField } from '../ui/TextField';
import { isSignedIn } from './accountStore';
import { loginErrorText } from './loginErrors';
import './cloud.css';

/** Where the sign-in goes when the server reports no cloud address of its own. */
export const DEFAULT_CLOUD_BASE = 'https://api.quarn.zelvo.ai';

function signedOutStatus(previous: ZelvoAccountStatus | null): ZelvoAccountStatus {
  return {
    loginKeyPresent: false,
    account: null,
    cloudBase: previous?.cloudBase ?? null,
    tenantId: null,
    tenantName: null,
    env: {},
  };
}

interface SignInDialogProps {
  status: ZelvoAccountStatus | null;
  /** Offer "Skip for now" and "Don't ask again" (the automatic prompt does). */
  offerSkip: boolean;
  onStatusChange: (status: ZelvoAccountStatus) => void;
  onSkip: () => void;
  /** The automatic prompt stays away on later starts too; signing in stays on the Account tab. */
  onDismissForGood?: () => void;
  onClose: () => void;
}

export function SignInDialog({
  status,
  offerSkip,
  onStatusChange,
  onSkip,
  onDismissForGood,
  onClose,
}: SignInDialogProps) {
  const t = useT();
  const [account, setAccount] = useState(status?.account ?? '');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const signedIn = isSignedIn(status);

  // The status arrives after the dialog opens: take its account unless the user already typed one.
  useEffect(() => {
    if (status?.account) setAccount((typed) => (typed === '' ? (status.account ?? '') : typed));
  }, [status?.account]);

  const canSubmit = account.trim() !== '' && password !== '' && !busy;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    setBusy(true);
    setError(null);
    try {
      const next = await loginZelvo({
        account,
        password,
        cloudBase: status?.cloudBase ?? DEFAULT_CLOUD_BASE,
      });
      setPassword('');
      showToast('success', t('zelvo.loginSuccess', { account: next.account ?? account.trim() }));
      onStatusChange(next);
    } catch (caught) {
      setError(loginErrorText(caught, t));
    } finally {
      setBusy(false);
    }
  };

  const signOut = async () => {
    setBusy(true);
    setError(null);
    try {
      await logoutZelvo();
      showToast('info', t('zelvo.credentialsCleared'));
      onStatusChange(signedOutStatus(status));
    } catch (caught) {
      setError(loginErrorText(caught, t));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog title={t('zelvo.loginTitle')} onClose={onClose} testId="zelvo-login-dialog" width={520}>
      <form className="zelvo-login" onSubmit={(event) => void submit(event)} aria-busy={busy}>
        {signedIn && (
          <div className="zelvo-login-account" data-testid="zelvo-signed-in">
            <p>{t('zelvo.signedInAs', { account: status?.account ?? '' })}</p>
            {status?.tenantName && (
              <p className="zelvo-login-tenant">
                {t('zelvo.tenant', { name: status.tenantName, id: status.tenantId ?? '' })}
              </p>
            )}
          </div>
        )}
        <p className="zelvo-login-description">{t('zelvo.description')}</p>
        <TextField
          label={t('zelvo.account')}
          placeholder={t('zelvo.accountPlaceholder')}
          value={account}
          onChange={(event) => setAccount(event.target.value)}
          disabled={busy}
          autoComplete="username"
          autoFocus
          testId="zelvo-account"
        />
        <TextField
          label={t('zelvo.password')}
          placeholder={t('zelvo.passwordPlaceholder')}
          type="password"
          value={password}
          onChange={(event) => setPassword(event.target.value)}
          disabled={busy}
          autoComplete="current-password"
          testId="zelvo-password"
        />
        {error && (
          <div className="form-error" role="alert" data-testid="zelvo-login-error">
            {error}
          </div>
        )}
        <div className="button-row">
          {offerSkip && !signedIn && onDismissForGood && (
            <button type="button" className="button button-secondary" onClick={onDismissForGood} disabled={busy}>
              {t('zelvo.dontAskAgain')}
            </button>
          )}
          {offerSkip && !signedIn && (
            <button type="button" className="button button-secondary" onClick={onSkip} disabled={busy}>
              {t('zelvo.skip')}
            </button>
          )}
          {signedIn && (
            <button
              type="button"
              className="button button-secondary"
              onClick={() => void signOut()}
              disabled={busy}
            >
              {t('zelvo.signOut')}
            </button>
          )}
          <button
            type="submit"
            className="button button-primary"
            disabled={!canSubmit}
            data-testid="zelvo-submit"
          >
            {busy && <Icon name="progress_activity" className="spin" />}
            {t('zelvo.signIn')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
