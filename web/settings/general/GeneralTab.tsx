import { isDesktopRuntime } from '../../api/desktop';
import { useT } from '../../i18n';
import { useSettingsStore } from '../settingsStore';
import { EFFORT_CHOICES, RESPONSE_LANGUAGES, THEME_CHOICES, responseLanguageChoice } from './generalOptions';
import { NetworkSection } from './NetworkSection';
import { NotificationsSection } from './NotificationsSection';
import { ChoiceButtons, SettingsSection, SwitchRow } from './SettingsSection';
import { StorageSection } from './StorageSection';
import { WebSearchSection } from './WebSearchSection';
import { ZoomSection } from './ZoomSection';
import './settingsForm.css';

const THEME_LABEL_KEYS = {
  system: 'settings.general.themeFollowSystem',
  white: 'settings.general.themePureWhite',
  light: 'settings.general.themeWarmClassic',
  dark: 'settings.general.themeDarkWorkspace',
} as const;

/** Global preferences; every change goes through the settings store's setters. */
export function GeneralTab() {
  const t = useT();
  const settings = useSettingsStore();
  const label = (key: string) => t(`settings.general.${key}`);

  return (
    <div className="general-tab" data-testid="general-tab">
      <SettingsSection title={label('appearance')} description={label('appearanceDescription')}>
        <ChoiceButtons
          label={label('appearance')}
          choices={THEME_CHOICES.map((theme) => ({ value: theme, label: t(THEME_LABEL_KEYS[theme]) }))}
          value={settings.theme}
          onChoose={(theme) => void settings.setTheme(theme)}
        />
      </SettingsSection>

      <SettingsSection title={label('language')} description={label('languageDescription')}>
        <ChoiceButtons
          label={label('language')}
          choices={[
            { value: 'en', label: 'English' },
            { value: 'zh', label: '中文' },
          ]}
          value={settings.locale}
          onChoose={settings.setLocale}
        />
      </SettingsSection>

      <SettingsSection title={label('responseLanguage')} description={label('responseLanguageDescription')}>
        <select
          className="input settings-select"
          aria-label={label('responseLanguage')}
          value={responseLanguageChoice(settings.responseLanguage)}
          onChange={(event) => void settings.setResponseLanguage(event.target.value)}
        >
          {RESPONSE_LANGUAGES.map((language) => (
            <option key={language.value} value={language.value}>
              {language.value === '' ? label('responseLangDefault') : language.label}
            </option>
          ))}
        </select>
      </SettingsSection>

      <SettingsSection title={label('effort')} description={label('effortDescription')}>
        <ChoiceButtons
          label={label('effort')}
          choices={EFFORT_CHOICES.map((level) => ({ value: level, label: label(`effort.${level}`) }))}
          value={settings.effortLevel}
          onChoose={(level) => void settings.setEffort(level)}
        />
      </SettingsSection>

      <SettingsSection title={label('thinking')} description={label('thinkingDescription')}>
        <SwitchRow
          label={label('thinkingSwitch')}
          hint={label('thinkingHint')}
          checked={settings.thinkingEnabled}
          onChange={(enabled) => void settings.setThinkingEnabled(enabled)}
        />
      </SettingsSection>

      <NotificationsSection />
      <ZoomSection />
      <NetworkSection />

      <SettingsSection title={label('webFetch')} description={label('webFetchDescription')}>
        <SwitchRow
          label={label('webFetchSwitch')}
          hint={label('webFetchHint')}
          checked={settings.skipWebFetchPreflight}
          onChange={(skip) => void settings.setSkipWebFetchPreflight(skip)}
        />
      </SettingsSection>

      <WebSearchSection />
      {isDesktopRuntime() && <StorageSection />}
    </div>
  );
}
