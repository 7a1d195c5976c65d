import { useRef, useState } from 'react';
import { useT } from '../../i18n';
import { MAX_ZOOM, MIN_ZOOM } from '../../state/zoom';
import { useSettingsStore } from '../settingsStore';
import { SettingsSection } from './SettingsSection';

const percent = (factor: number) => `${Math.round(factor * 100)}%`;

/**
 * The zoom slider previews while the pointer is down and applies on release,
 * so the whole interface does not re-lay out on every pixel of a drag; the
 * keyboard applies each step at once.
 */
export function ZoomSection() {
  const t = useT();
  const stored = useSettingsStore((settings) => settings.uiZoom);
  const setUiZoom = useSettingsStore((settings) => settings.setUiZoom);
  const [preview, setPreview] = useState<number | null>(null);
  const dragging = useRef(false);
  const shown = preview ?? stored;

  const apply = (value: number | null) => {
    setPreview(null);
    if (value !== null && value !== stored) void setUiZoom(value);
  };

  return (
    <SettingsSection title={t('settings.general.zoom')} description={t('settings.general.zoomDescription')}>
      <p className="settings-notice">
        {t('settings.general.zoomShortcuts')} macOS ⌘ + / ⌘ - / ⌘ 0 · {t('settings.general.zoomWindowsLinux')}{' '}
        Ctrl + / Ctrl - / Ctrl 0 · {t('settings.general.zoomResetHint')}
      </p>
      <div className="settings-inline">
        <strong data-testid="zoom-current">{percent(stored)}</strong>
        <button
          type="button"
          className="button button-secondary button-small"
          title={t('settings.general.zoomResetTitle')}
          aria-label={t('settings.general.zoomResetTitle')}
          onClick={() => apply(1)}
        >
          100%
        </button>
      </div>
      <div className="zoom-slider-wrap">
        {preview !== null && (
          <span
            className="zoom-preview"
            aria-hidden="true"
            style={{ left: `${((preview - MIN_ZOOM) / (MAX_ZOOM - MIN_ZOOM)) * 100}%` }}
          >
            {percent(preview)}
          </span>
        )}
        <input
          type="range"
          min={MIN_ZOOM}
          max={MAX_ZOOM}
          step={0.01}
          value={shown}
          aria-label={t('settings.general.zoom')}
          aria-valuetext={percent(shown)}
          onPointerDown={() => {
            dragging.current = true;
          }}
          onPointerUp={() => {
            dragging.current = false;
            apply(preview);
          }}
          onPointerCancel={() => {
            dragging.current = false;
            setPreview(null);
          }}
          onChange={(event) => {
            const value = Number(event.target.value);
            if (dragging.current) setPreview(value);
            else apply(value);
          }}
          onBlur={() => apply(preview)}
        />
      </div>
    </SettingsSection>
  );
}
