// Reading the server's diagnostics answers and turning them into text: sizes,
// event details and the error summary that users paste into bug reports.

export interface DiagnosticsStatus {
  totalBytes: number | null;
  eventCount: number | null;
  recentErrorCount: number | null;
  retentionDays: number | null;
  maxBytes: number | null;
  logDir: string | null;
}

export interface DiagnosticEventRecord {
  id: string;
  timestamp: string;
  severity: string;
  type: string;
  sessionId: string | null;
  summary: string;
  /** Absent when the event has none; otherwise a string or any JSON value. */
  details?: unknown;
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;
const SUMMARY_EVENT_LIMIT = 20;

function finiteNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function normalizeStatus(answer: unknown): DiagnosticsStatus {
  const value = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return {
    totalBytes: finiteNumber(value.totalBytes),
    eventCount: finiteNumber(value.eventCount),
    recentErrorCount: finiteNumber(value.recentErrorCount),
    retentionDays: finiteNumber(value.retentionDays),
    maxBytes: finiteNumber(value.maxBytes),
    logDir: text(value.logDir),
  };
}

/** The events of `{events: [...]}`; entries that are not objects are dropped, missing texts read as empty. */
export function normalizeEvents(answer: unknown): DiagnosticEventRecord[] {
  const list = (answer as { events?: unknown } | null)?.events;
  if (!Array.isArray(list)) return [];
  return list
    .filter(
      (item): item is Record<string, unknown> => !!item && typeof item === 'object' && !Array.isArray(item),
    )
    .map((item, index) => ({
      id: text(item.id) ?? String(finiteNumber(item.id) ?? `event-${index}`),
      timestamp: typeof item.timestamp === 'string' ? item.timestamp : '',
      severity: typeof item.severity === 'string' ? item.severity : '',
      type: typeof item.type === 'string' ? item.type : '',
      sessionId: text(item.sessionId),
      summary: typeof item.summary === 'string' ? item.summary : '',
      ...(item.details === undefined || item.details === null ? {} : { details: item.details }),
    }));
}

/** "1.5 KB", "10 KB", "0 B": one decimal only below ten and above bytes. */
export function formatBytes(bytes: number, locale: string): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Judged after rounding, so 9.99 MB reads "10 MB" like every value from ten up.
  const decimals = unit === 0 || Math.round(value * 10) >= 100 ? 0 : 1;
  const number = new Intl.NumberFormat(locale, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  });
  return `${number.format(value)} ${SIZE_UNITS[unit]}`;
}

/** Strings as they are; anything else as indented JSON, or its plain text when it has no JSON form. */
export function formatDetails(details: unknown): string {
  if (typeof details === 'string') return details;
  try {
    const json = JSON.stringify(details, null, 2);
    if (json !== undefined) return json;
  } catch {
    // A cycle or a BigInt: the plain text below.
  }
  return String(details);
}

export function isWarningOrError(event: DiagnosticEventRecord): boolean {
  return event.severity === 'error' || event.severity === 'warn';
}

function summaryEntry(event: DiagnosticEventRecord): string {
  const session = event.sessionId ? ` session=${event.sessionId}` : '';
  const head = `[${event.timestamp}] ${event.severity.toUpperCase()} ${event.type}${session}: ${event.summary}`;
  return 'details' in event ? `${head}\nDetails:\n${formatDetails(event.details)}` : head;
}

/** The first 20 warnings and errors, one entry each; null when there are none. */
export function errorSummary(events: readonly DiagnosticEventRecord[]): string | null {
  const picked = events.filter(isWarningOrError).slice(0, SUMMARY_EVENT_LIMIT);
  return picked.length === 0 ? null : picked.map(summaryEntry).join('\n');
}
