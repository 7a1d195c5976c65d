import { describe, expect, it } from 'vitest';
import {
  buildDayCells,
  cellSizeFor,
  firstGridDay,
  formatTokens,
  headlineFigures,
  heatLevel,
  monthLabels,
  periodText,
  dayKey,
} from './activityGrid';
import { normalizeActivityStats, type ActivityStats } from './activityStats';

const stats = (fields: Partial<ActivityStats>): ActivityStats => ({
  dailyActivity: [],
  dailyTokens: [],
  range: 'all',
  generatedAt: null,
  ...fields,
});
const activity = (date: string, sessionCount: number) => ({
  date,
  sessionCount,
  messageCount: 0,
  toolCallCount: 0,
});

describe('heat level', () => {
  it.each([
    // [sessions, tokens, busiest day's score, level]
    [0, 0, 100, 0], // nothing that day
    [1, 0, 100, 1], // score 3: ratio 0.03
    [1, 0, 0, 1], // activity but no maximum to compare with
    [26, 0, 100, 4], // 78: exactly the top threshold
    [25, 50_000, 100, 3], // 75 + 1 = 76
    [16, 2 * 50_000, 100, 3], // 48 + 2 = 50: exactly the middle threshold
    [8, 0, 100, 2], // 24
    [7, 100_001, 100, 2], // 21 + ceil(2.00002) = 24: tokens round up
    [0, 1, 100, 1], // one token is one point
  ])('%i sessions and %i tokens against %i give level %i', (sessionCount, tokens, max, level) => {
    expect(heatLevel({ sessionCount, tokens }, max)).toBe(level);
  });
});

describe('day grid', () => {
  it.each([
    ['a Saturday fills the last column', new Date(2026, 11, 12, 15, 30), '2025-12-14', 364],
    ['a Sunday starts a new column', new Date(2026, 11, 13, 0, 5), '2025-12-21', 358],
    ['across a leap day', new Date(2024, 2, 1), '2023-03-05', 363],
  ])('%s', (_name, today, first, length) => {
    const cells = buildDayCells(stats({}), today);
    expect(dayKey(firstGridDay(today))).toBe(first);
    expect(cells[0].date).toBe(first);
    expect(cells.at(-1)!.date).toBe(dayKey(today));
    expect(cells).toHaveLength(length);
    expect(new Set(cells.map((cell) => cell.date)).size).toBe(length); // no day twice, e.g. around clock changes
  });

  it('scores each day against the busiest one and sums a day over its models', () => {
    const today = new Date(2026, 11, 12);
    const normalized = normalizeActivityStats({
      stats: {
        dailyActivity: [activity('2026-12-10', 1), activity('2026-12-11', 30), activity('2020-01-01', 99)],
        dailyModelTokens: [
          { date: '2026-12-11', tokensByModel: { a: 2_000_000, b: 3_000_000 } },
          { date: '2026-12-12', tokensByModel: { a: 100_000, b: 'lots', c: -5 } },
        ],
      },
      range: 'all',
    });
    const cells = buildDayCells(normalized, today);
    const byDate = new Map(cells.map((cell) => [cell.date, cell]));
    // 2026-12-11: 90 + 100 = 190 is the maximum; the day outside the grid does not count.
    expect(byDate.get('2026-12-11')).toMatchObject({ sessionCount: 30, tokens: 5_000_000, level: 4 });
    expect(byDate.get('2026-12-12')).toMatchObject({ sessionCount: 0, tokens: 100_000, level: 1 });
    expect(byDate.get('2026-12-10')!.level).toBe(1);
    expect(byDate.get('2026-12-09')).toMatchObject({ sessionCount: 0, tokens: 0, level: 0 });
  });

  it('with no statistics has only empty cells and zero figures', () => {
    const cells = buildDayCells(normalizeActivityStats({}), new Date(2026, 11, 12));
    expect(cells.every((cell) => cell.level === 0)).toBe(true);
    expect(headlineFigures(cells)).toEqual({
      today: { tokens: 0, sessions: 0 },
      yesterday: { tokens: 0, sessions: 0 },
      last30Days: { tokens: 0, sessions: 0 },
    });
  });

  it('takes today, yesterday and the last 30 days from the end of the grid', () => {
    const today = new Date(2026, 11, 12);
    const cells = buildDayCells(
      stats({
        dailyActivity: [
          activity('2026-12-12', 2),
          activity('2026-12-11', 1),
          activity('2026-11-13', 4),
          activity('2026-11-12', 8),
        ],
        dailyTokens: [
          { date: '2026-12-12', tokens: 10 },
          { date: '2026-11-13', tokens: 5 },
          { date: '2026-11-12', tokens: 1000 },
        ],
      }),
      today,
    );
    // 2026-11-13 is the 30th day counted back from 2026-12-12; 2026-11-12 is the 31st.
    expect(headlineFigures(cells)).toEqual({
      today: { tokens: 10, sessions: 2 },
      yesterday: { tokens: 0, sessions: 1 },
      last30Days: { tokens: 15, sessions: 7 },
    });
  });
});

describe('month labels', () => {
  it('start where a column enters a new month and never overlap the next label', () => {
    const labels = monthLabels(new Date(2025, 11, 21)); // Sunday 21 Dec 2025
    expect(labels[0]).toMatchObject({ column: 0, span: 2 }); // December, then January from 4 Jan (column 2)
    expect(labels[1]).toMatchObject({ column: 2, span: 4 });
    expect(labels.map((label) => label.day.getMonth())).toEqual([11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
    expect(labels.at(-1)).toMatchObject({ column: 50, span: 2 }); // 6 Dec 2026: only two columns remain
  });
});

describe('cell size', () => {
  it.each([
    [0, 6], // unmeasured or hidden: the smallest size
    [800, 11], // (800 - 38 - 153) / 52 = 11.7
    [38 + 153 + 52 * 22, 22],
    [5000, 22],
    [Number.NaN, 10],
  ])('a %d px wide container gives %d px cells', (width, size) => expect(cellSizeFor(width)).toBe(size));
});

describe('formatting', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1K'],
    [1499, '1K'],
    [1500, '2K'],
    [999_499, '999K'],
    [1_000_000, '1.0M'],
    [1_250_000, '1.3M'],
    [9_960_000, '10M'], // rounds up to ten: no decimal from there
    [12_000_000, '12M'],
    [1_250_000_000, '1.3B'],
    [12_345_678_901, '12B'],
  ])('%d tokens read %s', (tokens, text) => expect(formatTokens(tokens)).toBe(text));

  it('names the period by the years and two-digit months of its ends', () => {
    expect(periodText(new Date(2025, 11, 21), new Date(2026, 0, 3))).toBe('2025.12 - 2026.01');
  });
});
