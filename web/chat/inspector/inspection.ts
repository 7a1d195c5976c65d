// The session inspection answer: its shape, the check that it is usable, and the requests for it.
import { apiClient } from '../../api/client';

export interface ContextCategory {
  /** The same in every language: "freeSpace", "autocompactBuffer", … (absent from older servers). */
  id?: string;
  name: string;
  tokens: number;
  color?: string;
  isDeferred?: boolean;
}

export interface ContextAnalysis {
  model?: string;
  percentage?: number;
  totalTokens?: number;
  rawMaxTokens?: number;
  categories?: ContextCategory[];
  messageBreakdown?: { assistantMessageTokens?: number; toolResultTokens?: number };
  memoryFiles?: { path: string; type?: string; tokens?: number }[];
  apiUsage?: {
    input_tokens?: number;
    output_tokens?: number;
    cache_read_input_tokens?: number;
    cache_creation_input_tokens?: number;
  };
}

export interface ModelUsage {
  model: string;
  displayName?: string;
  inputTokens?: number;
  outputTokens?: number;
  cacheReadInputTokens?: number;
  cacheCreationInputTokens?: number;
  contextWindow?: number;
}

export interface UsageTotals {
  source?: string;
  totalInputTokens?: number;
  totalOutputTokens?: number;
  totalCacheReadInputTokens?: number;
  totalCacheCreationInputTokens?: number;
  totalWebSearchRequests?: number;
  totalLinesAdded?: number;
  totalLinesRemoved?: number;
  totalAPIDuration?: number;
  totalDuration?: number;
  costDisplay?: string;
  hasUnknownModelCost?: boolean;
  models?: ModelUsage[];
}

export interface InspectionStatus {
  sessionId: string;
  workDir: string;
  permissionMode: string;
  cwd?: string;
  model?: string;
  version?: string;
  apiKeySource?: string;
  outputStyle?: string;
  slashCommandCount?: number;
  mcpServers?: { name: string; status: string }[];
  tools?: unknown[];
}

export interface Inspection {
  active: boolean;
  status: InspectionStatus;
  usage?: UsageTotals;
  context?: ContextAnalysis;
  contextEstimate?: ContextAnalysis;
  errors?: { usage?: string; context?: string };
}

export const INSPECTION_UNAVAILABLE_KEY = 'slash.inspector.error.unavailable';
export const FIRST_LOAD_TIMEOUT_MS = 25_000;
export const INSPECTOR_CONTEXT_TIMEOUT_MS = 45_000;
export const METER_CONTEXT_TIMEOUT_MS = 20_000;

/** Usable when `active` is a boolean and `status` names the session, folder and mode. */
export function isValidInspection(value: unknown): value is Inspection {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const answer = value as Record<string, unknown>;
  if (typeof answer.active !== 'boolean') return false;
  const status = answer.status;
  if (!status || typeof status !== 'object' || Array.isArray(status)) return false;
  const fields = status as Record<string, unknown>;
  return (
    typeof fields.sessionId === 'string' &&
    typeof fields.workDir === 'string' &&
    typeof fields.permissionMode === 'string'
  );
}

function inspectionPath(sessionId: string, contextOnly: boolean): string {
  const query = contextOnly ? 'includeContext=1&contextOnly=1' : 'includeContext=0';
  return `/api/sessions/${encodeURIComponent(sessionId)}/inspection?${query}`;
}

export class InspectionUnavailableError extends Error {}

/** The inspector's first load: everything but the (slow) context analysis. */
export async function fetchInspection(sessionId: string): Promise<Inspection> {
  const answer = await apiClient.get<unknown>(inspectionPath(sessionId, false), { timeout: FIRST_LOAD_TIMEOUT_MS });
  if (!isValidInspection(answer)) throw new InspectionUnavailableError(INSPECTION_UNAVAILABLE_KEY);
  return answer;
}

/** Only the context analysis (and the errors that came with it); any object is accepted. */
export async function fetchInspectionContext(
  sessionId: string,
  timeout: number,
): Promise<Partial<Inspection>> {
  const answer = await apiClient.get<unknown>(inspectionPath(sessionId, true), { timeout });
  return answer && typeof answer === 'object' ? (answer as Partial<Inspection>) : {};
}
