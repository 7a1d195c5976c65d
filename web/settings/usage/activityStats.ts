// The server's usage statistics, fetched once per visit of the token-usage tab.
// The answer is read defensively: a malformed day is dropped, a token count
// that is not a non-negative finite number counts as nothing.
import { apiClient } from '../../api/client';

const ACTIVITY_STATS_PATH = '/api/activity-stats';
// Computing the statistics can read many transcripts the first time.
const ACTIVITY_STATS_TIMEOUT_MS = 120_000;

export interface DailyActivity {
  date: string;
  sessionCount: number;
  messageCount: number;
  toolCallCount: number;
}

/** One day's tokens, already summed over the models used that day. */
export interface DailyTokens {
  date: string;
  tokens: number;
}

export interface ActivityStats {
  dailyActivity: DailyActivity[];
  dailyTokens: DailyTokens[];
  range: string | null;
  generatedAt: string | null;
}

const DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/;

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

function datedEntries(list: unknown): Record<string, unknown>[] {
  if (!Array.isArray(list)) return [];
  return list
    .map(record)
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry.date === 'string')
    .filter((entry) => DATE_PATTERN.test(entry.date as string));
}

/** Flattens `{stats: {...}, range, generatedAt}` into one record of clean lists. */
export function normalizeActivityStats(answer: unknown): ActivityStats {
  const top = record(answer) ?? {};
  const stats = record(top.stats) ?? {};
  return {
    dailyActivity: datedEntries(stats.dailyActivity).map((day) => ({
      date: day.date as string,
      sessionCount: count(day.sessionCount),
      messageCount: count(day.messageCount),
      toolCallCount: count(day.toolCallCount),
    })),
    dailyTokens: datedEntries(stats.dailyModelTokens).map((day) => ({
      date: day.date as string,
      tokens: Object.values(record(day.tokensByModel) ?? {}).reduce<number>(
        (sum, tokens) => sum + count(tokens),
        0,
      ),
    })),
    range: typeof top.range === 'string' ? top.range : null,
    generatedAt: typeof top.generatedAt === 'string' ? top.generatedAt : null,
  };
}

/** The whole history; the tab never asks for another range. */
export async function fetchActivityStats(): Promise<ActivityStats> {
  const answer = await apiClient.get<unknown>(ACTIVITY_STATS_PATH, { timeout: ACTIVITY_STATS_TIMEOUT_MS });
  return normalizeActivityStats(answer);
}
