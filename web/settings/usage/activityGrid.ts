// The year heat map's days, their scores and levels, the month labels and the
// headline figures. Dates are local calendar days throughout: a day is built
// from year, month and day numbers, never by adding milliseconds, so a
// daylight-saving change cannot skip or repeat one.
import type { ActivityStats } from './activityStats';

export const WEEK_COLUMNS = 52;
export const DAYS_PER_WEEK = 7;
export const CELL_GAP_PX = 3;
export const WEEKDAY_COLUMN_PX = 38;
export const MIN_CELL_PX = 6;
export const MAX_CELL_PX = 22;
export const INITIAL_CELL_PX = 10;
const MONTH_LABEL_COLUMNS = 4;
const TOKENS_PER_SCORE_POINT = 50_000;
const SCORE_PER_SESSION = 3;
/** Lowest share of the busiest day's score for levels 4, 3 and 2. */
const LEVEL_THRESHOLDS: readonly [number, number][] = [
  [0.78, 4],
  [0.5, 3],
  [0.24, 2],
];

export type HeatLevel = 0 | 1 | 2 | 3 | 4;

export interface DayCell {
  date: string;
  sessionCount: number;
  messageCount: number;
  toolCallCount: number;
  tokens: number;
  level: HeatLevel;
}

export interface MonthLabel {
  column: number;
  /** Columns the label may use before the next label starts (at most four). */
  span: number;
  /** First day of the column, for naming the month in the viewer's locale. */
  day: Date;
}

export interface HeadlineFigure {
  tokens: number;
  sessions: number;
}

export function dayKey(day: Date): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

export function parseDayKey(key: string): Date {
  const [year, month, day] = key.split('-').map(Number);
  return new Date(year, month - 1, day);
}

function addDays(day: Date, days: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + days);
}

/** The Sunday of the current week, 51 weeks back: the top-left cell. */
export function firstGridDay(today: Date): Date {
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  return addDays(midnight, -midnight.getDay() - (WEEK_COLUMNS - 1) * DAYS_PER_WEEK);
}

export function dayScore(day: { sessionCount: number; tokens: number }): number {
  return SCORE_PER_SESSION * day.sessionCount + Math.ceil(day.tokens / TOKENS_PER_SCORE_POINT);
}

export function heatLevel(day: { sessionCount: number; tokens: number }, maxScore: number): HeatLevel {
  if (day.sessionCount <= 0 && day.tokens <= 0) return 0;
  if (maxScore <= 0) return 1;
  const ratio = dayScore(day) / maxScore;
  const reached = LEVEL_THRESHOLDS.find(([least]) => ratio >= least);
  return (reached?.[1] ?? 1) as HeatLevel;
}

/** Every day from the first grid day to today inclusive, in order (Sundays start the columns). */
export function buildDayCells(stats: ActivityStats, today: Date): DayCell[] {
  const activity = new Map(stats.dailyActivity.map((day) => [day.date, day]));
  const tokens = new Map<string, number>();
  for (const day of stats.dailyTokens) tokens.set(day.date, (tokens.get(day.date) ?? 0) + day.tokens);

  const cells: Omit<DayCell, 'level'>[] = [];
  const last = dayKey(today);
  for (let day = firstGridDay(today); ; day = addDays(day, 1)) {
    const date = dayKey(day);
    const counts = activity.get(date);
    cells.push({
      date,
      sessionCount: counts?.sessionCount ?? 0,
      messageCount: counts?.messageCount ?? 0,
      toolCallCount: counts?.toolCallCount ?? 0,
      tokens: tokens.get(date) ?? 0,
    });
    if (date === last) break;
  }
  const maxScore = cells.reduce((max, cell) => Math.max(max, dayScore(cell)), 0);
  return cells.map((cell) => ({ ...cell, level: heatLevel(cell, maxScore) }));
}

/**
 * A label wherever a week column starts in another month than the last label.
 * Each label may use up to four columns, fewer when the next one starts
 * sooner, so neighbouring labels never overlap.
 */
export function monthLabels(firstDay: Date): MonthLabel[] {
  const starts: { column: number; day: Date }[] = [];
  let lastMonth = '';
  for (let column = 0; column < WEEK_COLUMNS; column += 1) {
    const day = addDays(firstDay, column * DAYS_PER_WEEK);
    const month = `${day.getFullYear()}-${day.getMonth()}`;
    if (month === lastMonth) continue;
    lastMonth = month;
    starts.push({ column, day });
  }
  return starts.map((start, index) => {
    const next = starts[index + 1]?.column ?? WEEK_COLUMNS;
    return {
      ...start,
      span: Math.min(MONTH_LABEL_COLUMNS, next - start.column, WEEK_COLUMNS - start.column),
    };
  });
}

/** Cell edge for a container width, clamped; the gaps and the weekday column come off first. */
export function cellSizeFor(containerWidth: number): number {
  const free = containerWidth - WEEKDAY_COLUMN_PX - (WEEK_COLUMNS - 1) * CELL_GAP_PX;
  const size = Math.floor(free / WEEK_COLUMNS);
  if (!Number.isFinite(size)) return INITIAL_CELL_PX;
  return Math.min(MAX_CELL_PX, Math.max(MIN_CELL_PX, size));
}

function sum(cells: readonly DayCell[]): HeadlineFigure {
  return cells.reduce(
    (total, cell) => ({ tokens: total.tokens + cell.tokens, sessions: total.sessions + cell.sessionCount }),
    { tokens: 0, sessions: 0 },
  );
}

/** Today (the last cell), yesterday (the one before) and the last 30 cells together. */
export function headlineFigures(cells: readonly DayCell[]): {
  today: HeadlineFigure;
  yesterday: HeadlineFigure;
  last30Days: HeadlineFigure;
} {
  return {
    today: sum(cells.slice(-1)),
    yesterday: sum(cells.slice(-2, -1)),
    last30Days: sum(cells.slice(-30)),
  };
}

/** Token counts in the short form of the figures and the tooltip: 1.3B, 12M, 5K, 999. */
export function formatTokens(tokens: number): string {
  const scaled = (value: number, unit: number, suffix: string) => {
    // 9.96 rounds to 10.0 at one decimal, so it is shown like every value from ten up.
    const amount = Math.round((value / unit) * 10) / 10;
    return `${amount < 10 ? amount.toFixed(1) : Math.round(amount).toString()}${suffix}`;
  };
  if (tokens >= 1e9) return scaled(tokens, 1e9, 'B');
  if (tokens >= 1e6) return scaled(tokens, 1e6, 'M');
  if (tokens >= 1000) return `${Math.round(tokens / 1000)}K`;
  return String(tokens);
}

/** "2025.12 - 2026.12": the years and months of the first and last day. */
export function periodText(firstDay: Date, lastDay: Date): string {
  const yearMonth = (day: Date) => `${day.getFullYear()}.${String(day.getMonth() + 1).padStart(2, '0')}`;
  return `${yearMonth(firstDay)} - ${yearMonth(lastDay)}`;
}

/** Where a cell sits: its week column and weekday row. */
export function cellPosition(index: number): { column: number; row: number } {
  return { column: Math.floor(index / DAYS_PER_WEEK), row: index % DAYS_PER_WEEK };
}
