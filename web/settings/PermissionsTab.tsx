import { useId } from 'react';
import { useT, type Translate } from '../i18n';
import { useTabStore } from '../state/tabStore';
import { Icon } from '../ui/Icon';
import { ProjectRulesNotice } from './ProjectRulesNotice';
import { useSettingsStore } from './settingsStore';

export const PERMISSION_MODES = [
  { mode: 'default', icon: 'verified_user' },
  { mode: 'acceptEdits', icon: 'edit_note' },
  { mode: 'plan', icon: 'architecture' },
  { mode: 'bypassPermissions', icon: 'bolt' },
] as const;

/** A mode's label in the current language; a mode this version does not know shows as the server named it. */
export function permissionModeLabel(mode: string | undefined, t: Translate): string {
  return PERMISSION_MODES.some((known) => known.mode === mode)
    ? t(`settings.permissions.${mode}.label`)
    : (mode ?? '');
}

/** How the agent asks before running tools; a native radio group, so arrows move the choice. */
export function PermissionsTab() {
  const t = useT();
  const headingId = useId();
  const current = useSettingsStore((settings) => settings.permissionMode);
  const setPermissionMode = useSettingsStore((settings) => settings.setPermissionMode);
  // The open conversation's project: its shared settings may ask for allow rules.
  const sessionId = useTabStore((tabs) => {
    const active = tabs.tabs.find((tab) => tab.sessionId === tabs.activeTabId);
    return active?.type === 'session' ? active.sessionId : null;
  });

  return (
    <section className="permissions-tab" aria-labelledby={headingId}>
      <h3 id={headingId}>{t('settings.permissions.title')}</h3>
      <p className="settings-notice">{t('settings.permissions.description')}</p>
      <div role="radiogroup" aria-labelledby={headingId} className="permission-options">
        {PERMISSION_MODES.map(({ mode, icon }) => {
          const checked = current === mode;
          return (
            <label
              key={mode}
              className={checked ? 'permission-option permission-option-current' : 'permission-option'}
            >
              <input
                type="radio"
                name="permission-mode"
                value={mode}
                checked={checked}
                onChange={() => void setPermissionMode(mode)}
                aria-describedby={`${headingId}-${mode}`}
              />
              <Icon name={icon} />
              <span className="permission-option-text">
                <span className="permission-option-label">{t(`settings.permissions.${mode}.label`)}</span>
                <span className="settings-notice" id={`${headingId}-${mode}`}>
                  {t(`settings.permissions.${mode}.description`)}
                </span>
              </span>
              {checked && <Icon name="check_circle" className="permission-option-check" />}
            </label>
          );
        })}
      </div>
      {sessionId && <ProjectRulesNotice sessionId={sessionId} />}
    </section>
  );
}
