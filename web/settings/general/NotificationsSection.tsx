import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import {
  getNotificationPermission,
  notify,
  openNotificationSettings,
  requestNotificationPermission,
  type PermissionState,
} from '../../notifications/desktopNotifications';
import { useSettingsStore } from '../settingsStore';
import { SettingsSection, SwitchRow } from './SettingsSection';

export function NotificationsSection() {
  const t = useT();
  const enabled = useSettingsStore((settings) => settings.desktopNotificationsEnabled);
  const setEnabled = useSettingsStore((settings) => settings.setDesktopNotificationsEnabled);
  const [permission, setPermission] = useState<PermissionState | null>(null);
  const [requesting, setRequesting] = useState(false);

  // Read once when the tab opens.
  useEffect(() => {
    let current = true;
    getNotificationPermission()
      .then((state) => current && setPermission(state))
      .catch(() => current && setPermission('unsupported'));
    return () => {
      current = false;
    };
  }, []);

  const askForPermission = async () => {
    setRequesting(true);
    try {
      const state = await requestNotificationPermission();
      setPermission(state);
      if (state === 'granted') {
        await notify({
          title: t('settings.general.notificationsTestTitle'),
          body: t('settings.general.notificationsTestBody'),
        });
      } else if (state === 'denied') {
        await openNotificationSettings();
      }
    } catch {
      // The permission line keeps showing the last known state.
    } finally {
      setRequesting(false);
    }
  };

  const toggle = async (on: boolean) => {
    await setEnabled(on);
    if (on) await askForPermission();
  };

  return (
    <SettingsSection
      title={t('settings.general.notifications')}
      description={t('settings.general.notificationsDescription')}
    >
      <SwitchRow
        label={t('settings.general.notificationsSwitch')}
        hint={t(enabled ? 'settings.general.notificationsHintOn' : 'settings.general.notificationsHintOff')}
        checked={enabled}
        onChange={(on) => void toggle(on)}
      />
      {enabled && permission && (
        <div className="settings-inline" data-testid="notification-permission">
          <span>
            {t('settings.general.notificationsPermission')}: {t(`settings.general.permission.${permission}`)}
          </span>
          {permission === 'default' && (
            <button
              type="button"
              className="button button-secondary button-small"
              disabled={requesting}
              onClick={() => void askForPermission()}
            >
              {t('settings.general.notificationsAuthorize')}
            </button>
          )}
          {permission === 'denied' && (
            <button
              type="button"
              className="button button-secondary button-small"
              disabled={requesting}
              onClick={() => void openNotificationSettings()}
            >
              {t('settings.general.notificationsOpenSettings')}
            </button>
          )}
        </div>
      )}
    </SettingsSection>
  );
}
