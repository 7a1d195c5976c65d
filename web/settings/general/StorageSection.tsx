import { useEffect, useState } from 'react';
import { openDialog } from '../../api/desktop';
import { errorMessage } from '../../api/errors';
import { useT } from '../../i18n';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { TextField } from '../../ui/TextField';
import { restartForAppMode, useSettingsStore, type AppModeRecord } from '../settingsStore';
import { ChoiceButtons, InlineError, SettingsSection } from './SettingsSection';
import {
  activeDataDir,
  initialPortableDir,
  isEnvironmentLocked,
  portableSwitchIsNoop,
} from './storageLocation';

type Mode = AppModeRecord['mode'];

/** Where the app keeps its data (desktop only); a switch saves the shell's app mode and relaunches. */
export function StorageSection() {
  const t = useT();
  const appMode = useSettingsStore((settings) => settings.appMode);
  const requiresRestart = useSettingsStore((settings) => settings.appModeRequiresRestart);
  const fetchAppMode = useSettingsStore((settings) => settings.fetchAppMode);
  const setAppMode = useSettingsStore((settings) => settings.setAppMode);
  const [folder, setFolder] = useState(() => initialPortableDir(appMode));
  const [pending, setPending] = useState<{ mode: Mode; folder: string | null } | null>(null);
  const [switching, setSwitching] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const locked = isEnvironmentLocked(appMode);

  useEffect(() => {
    void fetchAppMode().then(() => setFolder(initialPortableDir(useSettingsStore.getState().appMode)));
  }, [fetchAppMode]);

  // The portable card only leads to the folder below; the switch itself is its button.
  const choose = (mode: Mode) => {
    setMessage(null);
    if (locked) {
      setMessage(t('settings.general.storageEnvironmentLocked'));
      return;
    }
    if (mode === 'default' && appMode.mode !== 'default') setPending({ mode, folder: null });
  };

  const choosePortable = () => {
    setMessage(null);
    if (locked) {
      setMessage(t('settings.general.storageEnvironmentLocked'));
      return;
    }
    const chosen = folder.trim();
    if (chosen === '') {
      setMessage(t('settings.general.storageFolderRequired'));
      return;
    }
    setPending({ mode: 'portable', folder: chosen });
  };

  const pickFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, title: t('settings.general.storagePickerTitle') });
      if (typeof chosen === 'string') setFolder(chosen);
    } catch {
      setMessage(t('settings.general.storagePickerFailed'));
    }
  };

  const confirm = async () => {
    if (!pending) return;
    setSwitching(true);
    try {
      await setAppMode(pending.mode, pending.folder);
      await restartForAppMode();
    } catch (error) {
      setMessage(errorMessage(error) || t('settings.general.storageRestartFailed'));
      setSwitching(false);
      setPending(null);
    }
  };

  const activeDir = activeDataDir(appMode);
  return (
    <SettingsSection title={t('settings.general.storage')} testId="storage-section">
      {locked && <p className="settings-warning">{t('settings.general.storageEnvironmentHint')}</p>}
      <ChoiceButtons
        label={t('settings.general.storage')}
        choices={[
          {
            value: 'default',
            label: t('settings.general.storageUseSystem'),
            description: t('settings.general.storageUseSystemHint'),
          },
        ]}
        value={appMode.mode}
        showCurrent={!locked}
        onChoose={choose}
      />
      <ChoiceButtons
        label={t('settings.general.storageUsePortable')}
        choices={[{ value: 'portable', label: t('settings.general.storageUsePortable') }]}
        value={appMode.mode}
        showCurrent={!locked}
        onChoose={choose}
      />
      <div className="settings-field-row">
        <TextField
          label={t('settings.general.storagePortableDir')}
          placeholder={t('settings.general.storagePortableDirPlaceholder')}
          value={folder}
          onChange={(event) => setFolder(event.target.value)}
        />
        <button
          type="button"
          className="button button-secondary button-small"
          onClick={() => void pickFolder()}
        >
          {t('settings.general.storageChooseFolder')}
        </button>
      </div>
      {appMode.defaultPortableDir && (
        <button
          type="button"
          className="link-button"
          onClick={() => setFolder(appMode.defaultPortableDir ?? '')}
        >
          {t('settings.general.storageUseDefaultPortable')}
        </button>
      )}
      <div className="button-row">
        <button
          type="button"
          className="button button-primary button-small"
          disabled={switching || portableSwitchIsNoop(appMode, folder)}
          onClick={choosePortable}
        >
          {t('settings.general.storageUseFolderAndRestart')}
        </button>
      </div>
      <InlineError message={message} />
      {activeDir && (
        <p className="settings-notice">
          {t('settings.general.storageActiveDir')}: <code>{activeDir}</code>
        </p>
      )}
      {requiresRestart && <p className="settings-warning">{t('settings.general.storageRestartHint')}</p>}
      <p className="settings-notice">{t('settings.general.storageMoveHint')}</p>
      {pending && (
        <ConfirmDialog
          title={t('settings.general.storageConfirmTitle')}
          confirmLabel={t('settings.general.storageConfirm')}
          onConfirm={() => void confirm()}
          onCancel={() => {
            if (!switching) setPending(null);
          }}
          testId="storage-confirm"
        >
          <p>
            {pending.mode === 'portable'
              ? t('settings.general.storageSwitchPortableBody', { dir: pending.folder ?? '' })
              : t('settings.general.storageSwitchDefaultBody')}
          </p>
          <p className="settings-notice">{t('settings.general.storageSwitchRestartNote')}</p>
        </ConfirmDialog>
      )}
    </SettingsSection>
  );
}
