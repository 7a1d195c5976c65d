// What the context ring shows, from an inspection answer (context only).
import type { ContextAnalysis, ContextCategory, Inspection } from '../inspector/inspection';

export const METER_POLL_MS = 30_000;
export const METER_MIN_INTERVAL_MS = 10_000;

export interface MeterReading {
  analysis: ContextAnalysis | null;
  model: string | null;
  /** The session's agent has not started yet: no error, just nothing to show. */
  notStarted: boolean;
  error: string | null;
}

export function isNotStartedError(text: string | undefined | null): boolean {
  return !!text && text.toLowerCase().includes('cli session is not running');
}

export function readMeter(answer: Partial<Inspection>): MeterReading {
  const analysis = answer.context ?? answer.contextEstimate ?? null;
  const firstNamed = answer.usage?.models?.find((entry) => entry.displayName || entry.model);
  const model =
    answer.context?.model ??
    answer.contextEstimate?.model ??
    answer.status?.model ??
    firstNamed?.displayName ??
    firstNamed?.model ??
    null;
  const error = answer.errors?.context ?? null;
  const notStarted = isNotStartedError(error);
  return { analysis, model, notStarted, error: notStarted ? null : error };
}

const IGNORED = new Set(['free space', 'autocompact buffer']);

/** The four largest categories that hold tokens now. */
export function topCategories(categories: readonly ContextCategory[] | undefined, count = 4): ContextCategory[] {
  return (categories ?? [])
    .filter(
      (category) =>
        !category.isDeferred && category.tokens > 0 && !IGNORED.has(category.name.trim().toLowerCase()),
    )
    .sort((a, b) => b.tokens - a.tokens)
    .slice(0, count);
}

export function meterLevel(percentage: number): 'ok' | 'warn' | 'full' {
  if (percentage >= 90) return 'full';
  if (percentage >= 75) return 'warn';
  return 'ok';
}
