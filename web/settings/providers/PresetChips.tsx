import { useT } from '../../i18n';
import { offeredPresets } from './providerForm';
import type { ProviderPreset } from './providerTypes';

/** The presets to start from: ordinary ones first, featured ones in their own row. */
export function PresetChips({
  presets,
  selectedId,
  onChoose,
}: {
  presets: readonly ProviderPreset[];
  selectedId: string;
  onChoose: (preset: ProviderPreset) => void;
}) {
  const t = useT();
  const { regular, featured } = offeredPresets(presets);
  const chip = (preset: ProviderPreset) => (
    <button
      key={preset.id}
      type="button"
      className={preset.id === selectedId ? 'preset-chip preset-chip-selected' : 'preset-chip'}
      aria-pressed={preset.id === selectedId}
      data-preset={preset.id}
      onClick={() => onChoose(preset)}
    >
      {preset.name}
    </button>
  );
  return (
    <div className="field" role="group" aria-label={t('settings.providers.preset')}>
      <span className="field-label" aria-hidden="true">
        {t('settings.providers.preset')}
      </span>
      <div className="preset-chips">{regular.map(chip)}</div>
      {featured.length > 0 && (
        <>
          <hr className="provider-card-separator" />
          <div className="preset-chips preset-chips-featured">{featured.map(chip)}</div>
        </>
      )}
    </div>
  );
}
