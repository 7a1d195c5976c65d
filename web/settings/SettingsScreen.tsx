import { lazy, Suspense, type ReactNode } from 'react';
import { AccountContent } from '../cloud/AccountContent';
import { TerminalView } from '../terminal/TerminalView';
import { useT } from '../i18n';
import { AboutTab } from './AboutTab';
import { GeneralTab } from './general/GeneralTab';
import { H5AccessTab } from './h5/H5AccessTab';
import { PermissionsTab } from './PermissionsTab';
import { ProvidersTab } from './providers/ProvidersTab';
import { isSettingsTabId, settingsTabLabelKey } from './settingsTabs';

// Screens that only some visits open load on demand, keeping them out of the first download.
const DiagnosticsTab = lazy(() =>
  import('./diagnostics/DiagnosticsTab').then((module) => ({ default: module.DiagnosticsTab })),
);
const UsageTab = lazy(() => import('./usage/UsageTab').then((module) => ({ default: module.UsageTab })));

function LazyScreen({ children }: { children: ReactNode }) {
  const t = useT();
  return <Suspense fallback={<p className="settings-notice">{t('common.loading')}</p>}>{children}</Suspense>;
}

/** The screen for one tab id; tabs whose screens are not built yet say so plainly. */
export function SettingsScreen({ tab }: { tab: string }) {
  const t = useT();
  if (tab === 'account') return <AccountContent />;
  if (tab === 'permissions') return <PermissionsTab />;
  if (tab === 'about') return <AboutTab />;
  if (tab === 'providers') return <ProvidersTab />;
  if (tab === 'general') return <GeneralTab />;
  if (tab === 'h5Access') return <H5AccessTab />;
  if (tab === 'terminal') return <TerminalView showPreferences />;
  if (tab === 'diagnostics')
    return (
      <LazyScreen>
        <DiagnosticsTab />
      </LazyScreen>
    );
  if (tab === 'activity')
    return (
      <LazyScreen>
        <UsageTab />
      </LazyScreen>
    );
  if (!isSettingsTabId(tab)) {
    // A request for a tab this version does not have (an old tray, a stale link).
    return <p className="settings-notice">{t('settings.unknownTab')}</p>;
  }
  return (
    <section className="settings-placeholder" data-placeholder={tab}>
      <h3>{t(settingsTabLabelKey(tab))}</h3>
      <p className="settings-notice">{t('settings.comingSoon')}</p>
    </section>
  );
}
