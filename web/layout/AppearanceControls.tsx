import { isLocale, useT } from '../i18n';
import { useSettingsStore } from '../settings/settingsStore';
import { Icon } from '../ui/Icon';

const THEME_ICONS = {
  system: 'contrast',
  white: 'light_mode',
  light: 'wb_sunny',
  dark: 'dark_mode',
} as const;
const THEME_LABEL_KEYS = {
  system: 'settings.general.themeSystem',
  white: 'settings.general.themeWhite',
  light: 'settings.general.themeLight',
  dark: 'settings.general.themeDark',
} as const;

/** Quick theme and language switches; the General settings tab holds the full preferences. */
export function AppearanceControls() {
  const t = useT();
  // The settings store holds both choices (the General tab edits the same
  // values), and keeps the theme on the server too.
  const theme = useSettingsStore((settings) => settings.theme);
  const locale = useSettingsStore((settings) => settings.locale);
  const setLocale = useSettingsStore((settings) => settings.setLocale);
  const toggleTheme = useSettingsStore((settings) => settings.toggleTheme);
  const cycleTheme = () => void toggleTheme();
  return (
    <div className="appearance-controls">
      <button
        type="button"
        className="icon-button"
        onClick={cycleTheme}
        title={`${t('sidebar.theme')}: ${t(THEME_LABEL_KEYS[theme])}`}
        aria-label={`${t('sidebar.theme')}: ${t(THEME_LABEL_KEYS[theme])}`}
        data-testid="theme-toggle"
        data-theme-choice={theme}
      >
        <Icon name={THEME_ICONS[theme]} />
      </button>
      <select
        className="select select-small"
        aria-label={t('sidebar.language')}
        value={locale}
        onChange={(event) => {
          if (isLocale(event.target.value)) setLocale(event.target.value);
        }}
        data-testid="language-select"
      >
        <option value="zh">{t('settings.general.languageChinese')}</option>
        <option value="en">{t('settings.general.languageEnglish')}</option>
      </select>
    </div>
  );
}
