import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { useLocale, useT } from '../../i18n';
import { fetchInspectionContext, METER_CONTEXT_TIMEOUT_MS } from '../inspector/inspection';
import { formatCount, formatPercent } from '../inspector/format';
import {
  METER_MIN_INTERVAL_MS,
  METER_POLL_MS,
  meterLevel,
  readMeter,
  topCategories,
  type MeterReading,
} from './contextMeter';

const RING_RADIUS = 8;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

function useContextReading(sessionId: string, modelKey: string, busy: boolean) {
  const [reading, setReading] = useState<MeterReading | null>(null);
  const [updatedAt, setUpdatedAt] = useState<number | null>(null);
  const lastAutomatic = useRef(0);
  const generation = useRef(0);

  const load = useCallback(
    async (automatic: boolean) => {
      if (automatic) {
        if (document.visibilityState === 'hidden') return;
        if (Date.now() - lastAutomatic.current < METER_MIN_INTERVAL_MS) return;
        lastAutomatic.current = Date.now();
      }
      const mine = ++generation.current;
      try {
        const answer = await fetchInspectionContext(sessionId, METER_CONTEXT_TIMEOUT_MS);
        if (mine !== generation.current) return;
        setReading(readMeter(answer));
        setUpdatedAt(Date.now());
      } catch {
        if (mine === generation.current) setReading(null); // failures only hide the figure
      }
    },
    [sessionId],
  );

  useEffect(() => {
    setReading(null);
    lastAutomatic.current = 0;
    void load(true);
  }, [load, modelKey]);

  useEffect(() => {
    const onVisible = () => document.visibilityState === 'visible' && void load(true);
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [load]);

  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => void load(true), METER_POLL_MS);
    return () => clearInterval(timer);
  }, [busy, load]);

  return { reading, updatedAt, reload: () => void load(false) };
}

/** A ring with how full the model's context is; its popover names the largest parts. */
// Memoised: the composer renders on every keystroke, and this part does not depend on the text.
export const ContextMeter = memo(function ContextMeter({
  sessionId,
  modelKey,
  busy,
}: {
  sessionId: string;
  modelKey: string;
  busy: boolean;
}) {
  const t = useT();
  const locale = useLocale();
  const { reading, updatedAt, reload } = useContextReading(sessionId, modelKey, busy);
  const [open, setOpen] = useState(false);
  const analysis = reading?.analysis ?? null;
  const percentage = analysis?.percentage;
  const known = typeof percentage === 'number' && Number.isFinite(percentage);
  const shown = known ? formatPercent(percentage) : '--';
  const level = known ? meterLevel(percentage) : 'ok';
  const used = analysis?.totalTokens ?? 0;
  const max = analysis?.rawMaxTokens ?? 0;
  const minutes = updatedAt === null ? null : Math.floor((Date.now() - updatedAt) / 60_000);

  return (
    <div className="composer-picker">
      <button
        type="button"
        className={`context-meter context-meter--${level}`}
        aria-label={t('composer.context.label', { value: shown })}
        aria-expanded={open}
        onClick={() => {
          setOpen((value) => !value);
          reload();
        }}
        data-testid="context-meter"
      >
        <svg width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
          <circle cx="10" cy="10" r={RING_RADIUS} className="context-meter__track" />
          <circle
            cx="10"
            cy="10"
            r={RING_RADIUS}
            className="context-meter__fill"
            strokeDasharray={`${(RING_LENGTH * Math.min(100, Math.max(0, known ? percentage : 0))) / 100} ${RING_LENGTH}`}
          />
        </svg>
        <span>{shown}</span>
      </button>
      {open && (
        <div className="context-popover" role="dialog" aria-label={t('composer.context.title')}>
          <div className="context-popover__title">{t('composer.context.title')}</div>
          {reading?.model && <div className="muted">{reading.model}</div>}
          {!analysis ? (
            <p className="muted">{reading?.error ?? t('composer.context.notStarted')}</p>
          ) : (
            <>
              <ul className="context-popover__list">
                {topCategories(analysis.categories).map((category) => (
                  <li key={category.name}>
                    <span>{category.name}</span> <span>{formatCount(category.tokens, locale)}</span>
                  </li>
                ))}
              </ul>
              <div>
                {t('composer.context.usedFree', {
                  used: formatCount(used, locale),
                  free: formatCount(Math.max(0, max - used), locale),
                })}
              </div>
            </>
          )}
          {minutes !== null && (
            <div className="muted">
              {minutes < 1 ? t('composer.context.updatedNow') : t('composer.context.updatedMinutes', { count: minutes })}
            </div>
          )}
        </div>
      )}
    </div>
  );
});
