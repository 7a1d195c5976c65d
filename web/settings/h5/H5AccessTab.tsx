import { useEffect, useState } from 'react';
import { t as translate, useT } from '../../i18n';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { showToast } from '../../state/uiStore';
import { copyText } from '../../ui/clipboard';
import { TextField } from '../../ui/TextField';
import { InlineError, SettingsSection, SwitchRow } from '../general/SettingsSection';
import '../general/settingsForm.css';
import { useSettingsStore } from '../settingsStore';
import {
  disableH5Access,
  enableH5Access,
  readDiagnostics,
  regenerateH5AccessToken,
  updateH5AccessSettings,
} from './h5Access';
import { phoneLink, savedAddress, shownHost, storedHost, storedPort, suggestedAddress } from './h5Address';
import { H5QrCode } from './H5QrCode';

const key = (name: string) => `settings.h5.${name}`;

/**
 * H5 access: lets phones on the LAN use this server. The fresh token lives in
 * this view's memory only, so leaving the tab forgets it and the QR code.
 */
export function H5AccessTab() {
  const t = useT();
  const settings = useSettingsStore((store) => store.h5Access);
  const diagnostics = readDiagnostics(useSettingsStore((store) => store.h5AccessDiagnostics));
  const error = useSettingsStore((store) => store.h5AccessError);
  const fetchH5Access = useSettingsStore((store) => store.fetchH5Access);
  const [freshToken, setFreshToken] = useState<string | null>(null);
  const [showToken, setShowToken] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const stored = settings.publicBaseUrl;
  const [host, setHost] = useState(() => shownHost(stored));

  useEffect(() => {
    void fetchH5Access();
  }, [fetchH5Access]);
  useEffect(() => setHost(shownHost(stored)), [stored]);

  // Errors are already in the store (shown below); nothing is toasted twice.
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } catch {
      // Shown from the store.
    } finally {
      setBusy(false);
    }
  };
  const keepToken = (token: string | null) => {
    setFreshToken(token);
    setShowToken(false);
  };
  const enable = () =>
    run(async () => {
      setConfirming(false);
      keepToken(await enableH5Access());
    });
  const disable = () =>
    run(async () => {
      keepToken(null);
      await disableH5Access();
    });
  const regenerate = () => run(async () => keepToken(await regenerateH5AccessToken()));
  const save = (address: string | null) => run(() => updateH5AccessSettings(address));

  const toSave = savedAddress(host, stored);
  const port = storedPort(stored);
  const link = stored && freshToken ? phoneLink(stored, freshToken) : null;

  return (
    <div className="h5-tab" data-testid="h5-tab">
      <SettingsSection title={t(key('title'))} description={t(key('description'))}>
        <div className="settings-inline">
          <SwitchRow
            label={t(key('enable'))}
            hint={t(key('enableHint'))}
            checked={settings.enabled}
            onChange={(on) => (on ? setConfirming(true) : void disable())}
            testId="h5-enable"
          />
          <span className="settings-badge">{t(key(settings.enabled ? 'enabled' : 'disabled'))}</span>
        </div>
      </SettingsSection>

      {diagnostics.storedHostStaleness === 'unreachable' && stored && (
        <div className="settings-warning" role="status">
          <strong>{t(key('staleHostTitle'))}</strong>
          <p>
            {diagnostics.suggestedHost
              ? t(key('staleHostBody'), { storedHost: storedHost(stored) })
              : t(key('staleHostNoSuggestion'), { storedHost: storedHost(stored) })}
          </p>
          {diagnostics.suggestedHost && (
            <button
              type="button"
              className="button button-primary button-small"
              disabled={busy}
              onClick={() => void save(suggestedAddress(diagnostics.suggestedHost!, stored))}
            >
              {t(key('switchTo'), { suggestedHost: diagnostics.suggestedHost })}
            </button>
          )}
        </div>
      )}
      {diagnostics.storedHostStaleness === 'proxy' && (
        <p className="settings-notice">{t(key('proxyNote'))}</p>
      )}

      <SettingsSection title={t(key('address'))}>
        <div className="settings-field-row">
          <TextField
            label={t(key('host'))}
            placeholder="192.168.1.100"
            value={host}
            onChange={(event) => setHost(event.target.value)}
            testId="h5-host"
          />
          <TextField label={t(key('port'))} readOnly value={port ?? t(key('portAuto'))} />
        </div>
        <p className="settings-notice">{t(key('hostHint'))}</p>
        {diagnostics.lanAddresses.length > 0 && (
          <p className="settings-notice" data-testid="h5-lan-addresses">
            {t(key('lanAddresses'))}: {diagnostics.lanAddresses.join(', ')}
          </p>
        )}
        <div className="button-row">
          <button
            type="button"
            className="button button-primary button-small"
            disabled={busy || toSave === stored}
            onClick={() => void save(toSave)}
          >
            {t(key('save'))}
          </button>
        </div>
      </SettingsSection>

      {stored && (
        <div className="settings-inline">
          <span>{t(key('url'))}</span>
          <code className="h5-link">{stored}</code>
          <button
            type="button"
            className="button button-secondary button-small"
            onClick={() => void copyWithToast(stored, key('urlCopied'))}
          >
            {t(key('copy'))}
          </button>
        </div>
      )}

      {settings.enabled && stored && (
        <SettingsSection title={t(key('phone'))}>
          <div className="h5-qr">
            {link ? <H5QrCode link={link} label={t(key('qrLabel'))} /> : <p>{t(key('qrEmpty'))}</p>}
            <div className="settings-section">
              <p className="settings-notice">{t(key(freshToken ? 'qrHint' : 'qrHintNoToken'))}</p>
              {link && (
                <code className="h5-link" data-testid="h5-qr-link">
                  {link}
                </code>
              )}
              <div className="button-row">
                <button
                  type="button"
                  className="button button-secondary button-small"
                  disabled={!link}
                  onClick={() => link && void copyWithToast(link, key('qrLinkCopied'))}
                >
                  {t(key('copyQrLink'))}
                </button>
                <button
                  type="button"
                  className={
                    freshToken ? 'button button-secondary button-small' : 'button button-primary button-small'
                  }
                  disabled={busy}
                  onClick={() => void regenerate()}
                >
                  {t(key(freshToken ? 'regenerate' : 'generate'))}
                </button>
              </div>
            </div>
          </div>
        </SettingsSection>
      )}

      {settings.enabled && (
        <SettingsSection title={t(key('tokenPreview'))}>
          <code className="h5-link" data-testid="h5-token-preview">
            {freshToken && showToken ? freshToken : (settings.tokenPreview ?? t(key('tokenPreviewEmpty')))}
          </code>
          <div className="button-row">
            <button
              type="button"
              className="button button-secondary button-small"
              disabled={!freshToken}
              aria-pressed={showToken}
              onClick={() => setShowToken((shown) => !shown)}
            >
              {t(key(showToken ? 'hideToken' : 'showToken'))}
            </button>
            <button
              type="button"
              className="button button-danger button-small"
              disabled={busy}
              onClick={() => void disable()}
            >
              {t('common.disable')}
            </button>
          </div>
        </SettingsSection>
      )}

      <p className="settings-notice">{t(key('safetyNote'))}</p>
      <InlineError message={error} />

      {confirming && (
        <ConfirmDialog
          title={t(key('confirmTitle'))}
          confirmLabel={t(key('confirm'))}
          onConfirm={() => void enable()}
          onCancel={() => setConfirming(false)}
          testId="h5-confirm"
        >
          <p>{t(key('confirmBody'))}</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

async function copyWithToast(text: string, doneKey: string): Promise<void> {
  const copied = await copyText(text);
  showToast(copied ? 'success' : 'error', copied ? translate(doneKey) : translate('common.copyFailed'));
}
