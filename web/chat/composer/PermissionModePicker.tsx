import { memo, useState } from 'react';
import { useT } from '../../i18n';
import { useSettingsStore } from '../../settings/settingsStore';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Icon } from '../../ui/Icon';
import { setSessionPermissionMode } from '../../conversation/conversationStore';
import { Menu } from '../../ui/Menu';
import { PickerPill } from './PickerPill';
import { PERMISSION_MODES, permissionModeInfo, strongRuns } from './permissionModes';

function BypassConfirm({
  workDir,
  onConfirm,
  onCancel,
}: {
  workDir: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = useT();
  return (
    <ConfirmDialog
      title={t('permissionMode.bypassConfirm.title')}
      confirmLabel={t('permissionMode.bypassConfirm.enable')}
      onConfirm={onConfirm}
      onCancel={onCancel}
      width={480}
      testId="bypass-confirm"
      confirmTestId="bypass-enable"
    >
      <p className="bypass-confirm__warning">
        <Icon name="warning" /> {t('permissionMode.bypassConfirm.subtitle')}
      </p>
      <p>
        {strongRuns(t('permissionMode.bypassConfirm.body')).map((run, index) =>
          run.strong ? <strong key={index}>{run.text}</strong> : <span key={index}>{run.text}</span>,
        )}
      </p>
      <code className="bypass-confirm__dir">{workDir}</code>
      <ul className="bypass-confirm__list">
        <li>{t('permissionMode.bypassConfirm.files')}</li>
        <li>{t('permissionMode.bypassConfirm.commands')}</li>
        <li>{t('permissionMode.bypassConfirm.packages')}</li>
      </ul>
    </ConfirmDialog>
  );
}

/** The global permission mode; a change is also pushed to the open session. */
// Memoised: the composer renders on every keystroke, and this part does not depend on the text.
export const PermissionModePicker = memo(function PermissionModePicker({
  sessionId,
  workDir,
}: {
  sessionId: string | null;
  workDir: string | null;
}) {
  const t = useT();
  const mode = useSettingsStore((settings) => settings.permissionMode);
  const setMode = useSettingsStore((settings) => settings.setPermissionMode);
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const current = permissionModeInfo(mode);

  const apply = (value: string) => {
    void setMode(value).catch(() => {}); // the store restores the previous mode on failure
    if (sessionId) setSessionPermissionMode(sessionId, value);
  };

  return (
    <div className="composer-picker">
      <PickerPill
        icon={current.icon}
        text={t(current.shortKey)}
        label={t('permissionMode.pickerLabel', { mode: t(current.shortKey) })}
        open={open}
        onToggle={() => setOpen((value) => !value)}
        testId="permission-mode-picker"
      />
      {open && (
        <Menu
          placement="above"
          label={t('permissionMode.menuTitle')}
          title={t('permissionMode.menuTitle')}
          onClose={() => setOpen(false)}
          items={PERMISSION_MODES.filter((entry) => entry.offered).map((entry) => ({
            key: entry.value,
            icon: entry.icon,
            label: t(entry.labelKey),
            description: t(entry.descriptionKey),
            checked: entry.value === mode,
            testId: `permission-mode-${entry.value}`,
            onSelect: () => (entry.value === 'bypassPermissions' ? setConfirming(true) : apply(entry.value)),
          }))}
        />
      )}
      {confirming && (
        <BypassConfirm
          workDir={workDir || '~'}
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            apply('bypassPermissions');
          }}
        />
      )}
    </div>
  );
});
