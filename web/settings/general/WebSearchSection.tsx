import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { TextField } from '../../ui/TextField';
import { useSettingsStore } from '../settingsStore';
import type { WebSearchSettings } from '../userSettings';
import { ExternalLink } from './ExternalLink';
import { WEB_SEARCH_MODES } from './generalOptions';
import { ChoiceButtons, SettingsSection } from './SettingsSection';

const MODE_LABELS: Record<(typeof WEB_SEARCH_MODES)[number], string> = {
  auto: 'settings.general.webSearchAuto',
  tavily: 'Tavily',
  brave: 'Brave',
  hollin: 'Vesper',
  disabled: 'settings.general.webSearchOff',
};

const KEY_PAGES = {
  tavily: 'https://app.tavily.com/home',
  brave: 'https://brave.com/search/api/',
};

const sameWebSearch = (a: WebSearchSettings, b: WebSearchSettings) =>
  a.mode === b.mode && a.tavilyApiKey === b.tavilyApiKey && a.braveApiKey === b.braveApiKey;

export function WebSearchSection() {
  const t = useT();
  const stored = useSettingsStore((settings) => settings.webSearch);
  const setWebSearch = useSettingsStore((settings) => settings.setWebSearch);
  const [draft, setDraft] = useState<WebSearchSettings>(stored);
  useEffect(() => setDraft(stored), [stored]);
  const edit = (fields: Partial<WebSearchSettings>) => setDraft((current) => ({ ...current, ...fields }));

  return (
    <SettingsSection title="WebSearch" description={t('settings.general.webSearchDescription')}>
      <ChoiceButtons
        label="WebSearch"
        choices={WEB_SEARCH_MODES.map((mode) => ({
          value: mode,
          label: MODE_LABELS[mode].startsWith('settings.') ? t(MODE_LABELS[mode]) : MODE_LABELS[mode],
        }))}
        value={draft.mode as (typeof WEB_SEARCH_MODES)[number]}
        onChoose={(mode) => edit({ mode })}
      />
      <TextField
        label={t('settings.general.webSearchTavilyKey')}
        type="password"
        autoComplete="off"
        placeholder="tvly-..."
        value={draft.tavilyApiKey}
        onChange={(event) => edit({ tavilyApiKey: event.target.value })}
      />
      <p className="settings-notice">
        {t('settings.general.webSearchTavilyHint')}{' '}
        <ExternalLink href={KEY_PAGES.tavily}>{t('settings.general.webSearchGetKey')}</ExternalLink>
      </p>
      <TextField
        label={t('settings.general.webSearchBraveKey')}
        type="password"
        autoComplete="off"
        placeholder={t('settings.general.webSearchBravePlaceholder')}
        value={draft.braveApiKey}
        onChange={(event) => edit({ braveApiKey: event.target.value })}
      />
      <p className="settings-notice">
        {t('settings.general.webSearchBraveHint')}{' '}
        <ExternalLink href={KEY_PAGES.brave}>{t('settings.general.webSearchGetKey')}</ExternalLink>
      </p>
      <p className="settings-notice">{t('settings.general.webSearchAutoHint')}</p>
      <div className="button-row">
        <button
          type="button"
          className="button button-primary button-small"
          disabled={sameWebSearch(draft, stored)}
          onClick={() => void setWebSearch(draft)}
        >
          {t('common.save')}
        </button>
      </div>
    </SettingsSection>
  );
}
