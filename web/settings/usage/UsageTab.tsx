import { useEffect, useMemo, useState } from 'react';
import { useLocale, useT } from '../../i18n';
import { ActivityHeatMap, sessionCountText, tokensText } from './ActivityHeatMap';
import { buildDayCells, headlineFigures, parseDayKey, periodText, type HeadlineFigure } from './activityGrid';
import { fetchActivityStats, type ActivityStats } from './activityStats';
import './usage.css';

type Load =
  { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; stats: ActivityStats };

/** The statistics, asked once per visit of the tab; a late answer after leaving is dropped. */
function useActivityStats(fallbackMessage: string): Load {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  useEffect(() => {
    let current = true;
    fetchActivityStats().then(
      (stats) => current && setLoad({ state: 'ready', stats }),
      (error: unknown) =>
        current &&
        setLoad({
          state: 'failed',
          message: error instanceof Error && error.message ? error.message : fallbackMessage,
        }),
    );
    return () => {
      current = false;
    };
  }, [fallbackMessage]);
  return load;
}

function FigureCard({ title, figure }: { title: string; figure: HeadlineFigure }) {
  const t = useT();
  return (
    <section className="usage-figure" aria-label={title}>
      <h4 className="usage-figure-title">{title}</h4>
      <p className="usage-figure-value">{tokensText(t, figure.tokens)}</p>
      <p className="settings-notice">{sessionCountText(t, figure.sessions)}</p>
    </section>
  );
}

/** Token usage: today, yesterday, the last 30 days and a year of daily activity. */
export function UsageTab() {
  const t = useT();
  const locale = useLocale() === 'zh' ? 'zh-CN' : 'en-US';
  const load = useActivityStats(t('settings.usage.loadFailed'));
  const view = useMemo(() => {
    if (load.state !== 'ready') return null;
    const cells = buildDayCells(load.stats, new Date());
    const period = periodText(parseDayKey(cells[0].date), parseDayKey(cells[cells.length - 1].date));
    return { cells, period, figures: headlineFigures(cells) };
  }, [load]);

  return (
    <div className="usage-tab" data-testid="usage-tab">
      <header className="usage-header">
        <h3 className="usage-title">{t('settings.usage.title')}</h3>
        {view && <span className="usage-period">{view.period}</span>}
        <p className="settings-notice">{t('settings.usage.source')}</p>
      </header>
      {load.state === 'loading' && (
        <p className="usage-loading" role="status">
          <span className="spinner" aria-hidden="true" />
          {t('common.loading')}
        </p>
      )}
      {load.state === 'failed' && (
        <p className="usage-error" role="alert">
          {load.message}
        </p>
      )}
      {view && (
        <>
          <div className="usage-figures">
            <FigureCard title={t('settings.usage.today')} figure={view.figures.today} />
            <FigureCard title={t('settings.usage.yesterday')} figure={view.figures.yesterday} />
            <FigureCard title={t('settings.usage.last30Days')} figure={view.figures.last30Days} />
          </div>
          <ActivityHeatMap
            cells={view.cells}
            locale={locale}
            label={t('settings.usage.gridLabel', { period: view.period })}
          />
        </>
      )}
    </div>
  );
}
