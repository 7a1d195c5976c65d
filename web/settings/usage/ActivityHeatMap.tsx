import { useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useT, type Translate } from '../../i18n';
import {
  CELL_GAP_PX,
  DAYS_PER_WEEK,
  INITIAL_CELL_PX,
  WEEK_COLUMNS,
  WEEKDAY_COLUMN_PX,
  cellPosition,
  cellSizeFor,
  formatTokens,
  monthLabels,
  parseDayKey,
  type DayCell,
} from './activityGrid';

const TOOLTIP_WIDTH_PX = 172;
const LEVELS = [0, 1, 2, 3, 4] as const;
/** Rows 2, 4 and 6 (Sunday is row 1) carry a weekday name. */
const WEEKDAY_LABELS: Record<number, string> = {
  1: 'settings.usage.weekdayMon',
  3: 'settings.usage.weekdayWed',
  5: 'settings.usage.weekdayFri',
};

export function sessionCountText(t: Translate, count: number): string {
  return t(count === 1 ? 'settings.usage.sessionOne' : 'settings.usage.sessionMany', { count });
}

export function tokensText(t: Translate, tokens: number): string {
  return t('settings.usage.tokens', { value: formatTokens(tokens) });
}

/** Follows the container's width; 10 px until the first measurement. */
function useCellSize(container: React.RefObject<HTMLDivElement | null>): number {
  const [size, setSize] = useState(INITIAL_CELL_PX);
  useLayoutEffect(() => {
    const element = container.current;
    if (!element) return;
    const measure = () => setSize(cellSizeFor(element.clientWidth));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [container]);
  return size;
}

/** Arrow keys move by a day (up/down) or a week (left/right); Home and End go to the ends. */
function nextIndex(current: number, key: string, count: number): number | null {
  const moves: Record<string, number> = {
    ArrowUp: -1,
    ArrowDown: 1,
    ArrowLeft: -DAYS_PER_WEEK,
    ArrowRight: DAYS_PER_WEEK,
  };
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (!(key in moves)) return null;
  return Math.min(count - 1, Math.max(0, current + moves[key]));
}

/**
 * The year of days as a grid of weekday rows and week columns, read by
 * screen readers as a grid whose cells name their day, sessions and tokens.
 * One cell is in the Tab order (today at first); the arrows move from there.
 */
export function ActivityHeatMap({
  cells,
  locale,
  label,
}: {
  cells: readonly DayCell[];
  /** The locale for month and date names ("en-US", "zh-CN"). */
  locale: string;
  label: string;
}) {
  const t = useT();
  const container = useRef<HTMLDivElement>(null);
  const cellRefs = useRef<(HTMLDivElement | null)[]>([]);
  const size = useCellSize(container);
  const [hovered, setHovered] = useState<number | null>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const [tabStop, setTabStop] = useState(cells.length - 1);
  const selected = hovered ?? focused;
  const step = size + CELL_GAP_PX;

  const dateName = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', year: 'numeric' });
  const monthName = new Intl.DateTimeFormat(locale, { month: 'short' });
  const describe = (cell: DayCell) =>
    `${sessionCountText(t, cell.sessionCount)} · ${tokensText(t, cell.tokens)}`;
  const cellLabel = (cell: DayCell) =>
    t('settings.usage.cellLabel', {
      date: dateName.format(parseDayKey(cell.date)),
      sessions: sessionCountText(t, cell.sessionCount),
      tokens: tokensText(t, cell.tokens),
    });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = nextIndex(tabStop, event.key, cells.length);
    if (next === null) return;
    event.preventDefault();
    setTabStop(next);
    cellRefs.current[next]?.focus();
  };

  const rows = Array.from({ length: DAYS_PER_WEEK }, (_, row) =>
    Array.from({ length: WEEK_COLUMNS }, (_, column) => column * DAYS_PER_WEEK + row),
  );
  const gridWidth = WEEK_COLUMNS * step - CELL_GAP_PX;
  const cellStyle = { width: size, height: size };

  let tooltip = null;
  if (selected !== null && cells[selected]) {
    const { column, row } = cellPosition(selected);
    const left = Math.min(
      Math.max(0, column * step + size / 2 - TOOLTIP_WIDTH_PX / 2),
      gridWidth - TOOLTIP_WIDTH_PX,
    );
    // Above the cell, except on the top rows where it would leave the grid.
    const below = row < 2;
    const top = below ? (row + 1) * step : row * step - CELL_GAP_PX;
    tooltip = (
      <div
        className={below ? 'heatmap-tooltip' : 'heatmap-tooltip heatmap-tooltip-above'}
        style={{ left: WEEKDAY_COLUMN_PX + Math.max(0, left), top, width: TOOLTIP_WIDTH_PX }}
        aria-hidden="true"
        data-testid="heatmap-tooltip"
      >
        <strong>{dateName.format(parseDayKey(cells[selected].date))}</strong>
        <span>{describe(cells[selected])}</span>
      </div>
    );
  }

  return (
    <div className="heatmap" ref={container}>
      <div className="heatmap-months" aria-hidden="true">
        {monthLabels(parseDayKey(cells[0].date)).map((month) => (
          <span
            key={month.column}
            className="heatmap-month"
            style={{ left: WEEKDAY_COLUMN_PX + month.column * step, width: month.span * step - CELL_GAP_PX }}
          >
            {monthName.format(month.day)}
          </span>
        ))}
      </div>
      <div className="heatmap-body">
        <div
          className="heatmap-weekdays"
          aria-hidden="true"
          style={{ width: WEEKDAY_COLUMN_PX, gap: CELL_GAP_PX }}
        >
          {rows.map((_, row) => (
            <span key={row} style={{ height: size, lineHeight: `${size}px` }}>
              {WEEKDAY_LABELS[row] ? t(WEEKDAY_LABELS[row]) : ''}
            </span>
          ))}
        </div>
        <div
          className="heatmap-grid"
          role="grid"
          aria-label={label}
          style={{ gap: CELL_GAP_PX }}
          onKeyDown={onKeyDown}
          onMouseLeave={() => setHovered(null)}
          data-testid="heatmap-grid"
        >
          {rows.map((indexes, row) => (
            <div key={row} role="row" className="heatmap-row" style={{ gap: CELL_GAP_PX }}>
              {indexes.map((index) => {
                const cell = cells[index];
                if (!cell)
                  return <div key={index} className="heatmap-cell heatmap-cell-future" style={cellStyle} />;
                return (
                  <div
                    key={index}
                    ref={(element) => {
                      cellRefs.current[index] = element;
                    }}
                    role="gridcell"
                    tabIndex={index === tabStop ? 0 : -1}
                    aria-label={cellLabel(cell)}
                    aria-selected={index === selected}
                    className="heatmap-cell"
                    data-level={cell.level}
                    data-date={cell.date}
                    style={{ ...cellStyle, background: `var(--color-activity-heat-${cell.level})` }}
                    onMouseEnter={() => setHovered(index)}
                    onFocus={() => {
                      setFocused(index);
                      setTabStop(index);
                    }}
                    onBlur={() => setFocused(null)}
                  />
                );
              })}
            </div>
          ))}
        </div>
        {tooltip}
      </div>
      <div className="heatmap-legend" aria-hidden="true" style={{ width: WEEKDAY_COLUMN_PX + gridWidth }}>
        <span>{t('settings.usage.less')}</span>
        {LEVELS.map((level) => (
          <span
            key={level}
            className="heatmap-cell"
            style={{ ...cellStyle, background: `var(--color-activity-heat-${level})` }}
          />
        ))}
        <span>{t('settings.usage.more')}</span>
      </div>
    </div>
  );
}
