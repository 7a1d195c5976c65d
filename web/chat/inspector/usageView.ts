// What the Usage tab shows: which figures, from where, and which notices.
import type { Inspection, ModelUsage } from './inspection';

export interface UsageFigures {
  snapshot: boolean;
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  notices: { kind: 'info' | 'warning'; key: string }[];
  costText: string | null; // null: "n/a"
  sourceKey: string;
  apiDurationSeconds: number | null; // null: "0ms"
  spanKey: string;
  spanSeconds: number | null;
  models: ModelUsage[];
}

export function usageFigures(answer: Inspection): UsageFigures | null {
  const usage = answer.usage;
  if (!usage) return null;
  const analysis = answer.context ?? answer.contextEstimate;
  const totals = [
    usage.totalInputTokens,
    usage.totalOutputTokens,
    usage.totalCacheReadInputTokens,
    usage.totalCacheCreationInputTokens,
  ].reduce<number>((sum, value) => sum + (value ?? 0), 0);
  const api = analysis?.apiUsage;
  const snapshot = totals === 0 && !!api;
  const transcript = usage.source === 'transcript';

  const notices: UsageFigures['notices'] = [];
  if (snapshot) notices.push({ kind: 'info', key: 'slash.inspector.usage.contextSnapshotNotice' });
  if (transcript) notices.push({ kind: 'info', key: 'slash.inspector.usage.transcriptNotice' });
  if (usage.hasUnknownModelCost) notices.push({ kind: 'warning', key: 'slash.inspector.usage.unknownCost' });

  const figures = snapshot
    ? {
        input: api?.input_tokens ?? 0,
        output: api?.output_tokens ?? 0,
        cacheRead: api?.cache_read_input_tokens ?? 0,
        cacheWrite: api?.cache_creation_input_tokens ?? 0,
      }
    : {
        input: usage.totalInputTokens ?? 0,
        output: usage.totalOutputTokens ?? 0,
        cacheRead: usage.totalCacheReadInputTokens ?? 0,
        cacheWrite: usage.totalCacheCreationInputTokens ?? 0,
      };

  let models = usage.models ?? [];
  if (models.length === 0 && snapshot) {
    models = [
      {
        model: analysis?.model ?? '',
        displayName: analysis?.model,
        inputTokens: figures.input,
        outputTokens: figures.output,
        cacheReadInputTokens: figures.cacheRead,
        cacheCreationInputTokens: figures.cacheWrite,
        contextWindow: analysis?.rawMaxTokens,
      },
    ];
  }

  return {
    snapshot,
    ...figures,
    notices,
    costText: snapshot ? null : (usage.costDisplay ?? null),
    sourceKey: snapshot
      ? 'slash.inspector.usage.sourceSnapshot'
      : transcript
        ? 'slash.inspector.usage.sourceTranscript'
        : 'slash.inspector.usage.sourceProcess',
    apiDurationSeconds: transcript || snapshot ? null : (usage.totalAPIDuration ?? 0),
    spanKey: transcript ? 'slash.inspector.usage.span' : 'slash.inspector.usage.wall',
    spanSeconds: snapshot ? null : (usage.totalDuration ?? 0),
    models,
  };
}

/** The output bar's width: output relative to input, between 4 % and 100 %. */
export function outputBarPercent(input: number, output: number): number {
  return Math.min(100, Math.max(4, (output / Math.max(1, input)) * 100));
}

/** Categories that are not counted as used: deferred, free space, the auto-compact reserve. */
export function isDeferredCategory(category: { name: string; isDeferred?: boolean }): boolean {
  const name = category.name.toLowerCase();
  return category.isDeferred === true || name.includes('free') || name.includes('autocompact');
}

/**
 * The context still free for the conversation: the free-space category when
 * the server names one (the window minus what is used and the auto-compaction
 * reserve), else the window minus what is used. One figure for the card and
 * the list, with the reserve that explains the difference from the window.
 */
export function contextRoom(analysis: {
  rawMaxTokens?: number;
  totalTokens?: number;
  categories?: readonly { id?: string; tokens: number }[];
}): { free: number; reserve: number } {
  const byId = (id: string) => analysis.categories?.find((category) => category.id === id)?.tokens;
  const free = byId('freeSpace') ?? Math.max(0, (analysis.rawMaxTokens ?? 0) - (analysis.totalTokens ?? 0));
  return { free, reserve: byId('autocompactBuffer') ?? 0 };
}
