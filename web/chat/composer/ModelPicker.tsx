import { useState } from 'react';
import { useT } from '../../i18n';
import { useSettingsStore, type ModelEntry } from '../../settings/settingsStore';
import { useUiStore } from '../../state/uiStore';
import { setSessionRuntime } from '../../conversation/conversationStore';
import {
  getSessionModelChoice,
  storeSessionModelChoice,
  type ModelChoice,
} from '../../conversation/sessionRuntime';
import { ChoiceMenu, PickerPill } from './ChoiceMenu';

function providerOf(entry: ModelEntry): string | null {
  return typeof entry.providerId === 'string' ? entry.providerId : null;
}

function entryName(entry: ModelEntry): string {
  return typeof entry.name === 'string' && entry.name.trim() !== '' ? entry.name : entry.id;
}

/**
 * The model of this session: the models the server offers (built-in and the active provider's),
 * kept per session; "Manage providers" opens the Providers tab.
 */
export function ModelPicker({ sessionId, live }: { sessionId: string; live: boolean }) {
  const t = useT();
  const models = useSettingsStore((settings) => settings.availableModels);
  const current = useSettingsStore((settings) => settings.currentModel);
  const openSettings = useUiStore((ui) => ui.openSettings);
  const [open, setOpen] = useState(false);
  const [choice, setChoice] = useState<ModelChoice | null>(() => getSessionModelChoice(sessionId));
  const [shownFor, setShownFor] = useState(sessionId);
  if (shownFor !== sessionId) {
    setShownFor(sessionId);
    setChoice(getSessionModelChoice(sessionId));
  }

  const chosenId = choice?.modelId ?? current?.id ?? null;
  const chosen = models.find((entry) => entry.id === chosenId);
  const label = chosen ? entryName(chosen) : (chosenId ?? t('composer.model.default'));

  const choose = (entry: ModelEntry) => {
    const next = { providerId: providerOf(entry), modelId: entry.id };
    setChoice(next);
    if (live) setSessionRuntime(sessionId, next);
    else storeSessionModelChoice(sessionId, next);
  };

  return (
    <div className="composer-picker">
      <PickerPill
        icon="neurology"
        text={label}
        label={t('composer.model.pickerLabel', { model: label })}
        open={open}
        onToggle={() => setOpen((value) => !value)}
        testId="model-picker"
      />
      {open && (
        <ChoiceMenu
          label={t('composer.model.menu')}
          onClose={() => setOpen(false)}
          choices={[
            ...models.map((entry) => ({
              key: `${providerOf(entry) ?? ''}/${entry.id}`,
              label: entryName(entry),
              checked: entry.id === chosenId,
              onSelect: () => choose(entry),
            })),
            {
              key: '__manage__',
              icon: 'tune',
              label: t('composer.model.manageProviders'),
              testId: 'manage-providers',
              onSelect: () => openSettings('providers'),
            },
          ]}
        />
      )}
    </div>
  );
}
