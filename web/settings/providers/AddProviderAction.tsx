import { useT } from '../../i18n';
import { useUiStore } from '../../state/uiStore';
import { useSettingsStore } from '../settingsStore';
import { OFFLINE_MODEL_ID } from './builtInModels';
import './providers.css';

/** Opens the Providers screen, which has no entry of its own in the settings column. */
export function AddProviderButton({ className = 'link-button' }: { className?: string }) {
  const t = useT();
  const openSettings = useUiStore((ui) => ui.openSettings);
  return (
    <button
      type="button"
      className={className}
      onClick={() => openSettings('providers')}
      data-testid="add-model-provider"
    >
      {t('settings.providers.addModelProvider')}
    </button>
  );
}

/** Whether the server runs the offline scripted model by default, i.e. no real provider is set up. */
export function useOfflineModelIsDefault(): boolean {
  return useSettingsStore((settings) => settings.currentModel?.id === OFFLINE_MODEL_ID);
}

/** A line telling the user that replies are scripted, with the way to a real model. */
export function OfflineModelNotice({ testId = 'offline-model-notice' }: { testId?: string }) {
  const t = useT();
  return (
    <p className="offline-notice" role="note" data-testid={testId}>
      <span>{t('settings.providers.offlineNotice')}</span> <AddProviderButton />
    </p>
  );
}
