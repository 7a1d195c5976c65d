import { describe, expect, it } from 'vitest';
import {
  errorSummary,
  formatBytes,
  formatDetails,
  normalizeEvents,
  normalizeStatus,
} from './diagnosticsFormat';

describe('size formatting', () => {
  it.each([
    [0, 'en-US', '0 B'],
    [-5, 'en-US', '0 B'],
    [Number.NaN, 'en-US', '0 B'],
    [Number.POSITIVE_INFINITY, 'en-US', '0 B'],
    [1023, 'en-US', '1,023 B'], // bytes never have decimals
    [1024, 'en-US', '1.0 KB'],
    [1536, 'en-US', '1.5 KB'],
    [10_240, 'en-US', '10 KB'], // no decimal from ten up
    [10 * 1024 * 1024 - 1, 'en-US', '10 MB'],
    [5 * 1024 ** 3, 'en-US', '5.0 GB'],
    [3 * 1024 ** 5, 'en-US', '3,072 TB'], // no unit beyond TB
    [1536, 'de-DE', '1,5 KB'], // the locale's decimal mark
  ])('%d bytes in %s read %s', (bytes, locale, text) => expect(formatBytes(bytes, locale)).toBe(text));
});

describe('details', () => {
  const cyclic: Record<string, unknown> = { name: 'loop' };
  cyclic.self = cyclic;
  it.each([
    ['a string as it is', 'plain\ntext', 'plain\ntext'],
    [
      'an object as indented JSON',
      { status: 500, path: '/api/x' },
      '{\n  "status": 500,\n  "path": "/api/x"\n}',
    ],
    ['a number as JSON', 42, '42'],
    ['a value without JSON form as text', cyclic, '[object Object]'],
  ])('%s', (_name, details, text) => expect(formatDetails(details)).toBe(text));
});

describe('error summary', () => {
  const event = (fields: Record<string, unknown>) => ({
    id: String(fields.id ?? 'e'),
    timestamp: '2026-12-14T06:00:00.000Z',
    severity: 'error',
    type: 'client_api_request_failed',
    summary: 'GET /api/x failed',
    ...fields,
  });

  it('formats warnings and errors with session and details, and leaves the rest out', () => {
    const events = normalizeEvents({
      events: [
        event({ id: 1, sessionId: 's-1', details: { status: 500 } }),
        event({ id: 2, severity: 'info', summary: 'started' }),
        event({ id: 3, severity: 'warn', type: 'provider_slow', summary: 'slow', details: 'took 31 s' }),
        event({ id: 4, severity: 'debug' }),
      ],
    });
    expect(errorSummary(events)).toBe(
      [
        '[2026-12-14T06:00:00.000Z] ERROR client_api_request_failed session=s-1: GET /api/x failed',
        'Details:',
        '{\n  "status": 500\n}',
        '[2026-12-14T06:00:00.000Z] WARN provider_slow: slow',
        'Details:',
        'took 31 s',
      ].join('\n'),
    );
  });

  it('keeps only the first 20 and says nothing when there is nothing to report', () => {
    const many = normalizeEvents({
      events: Array.from({ length: 25 }, (_, index) => event({ id: index, summary: `failure ${index}` })),
    });
    const lines = errorSummary(many)!.split('\n');
    expect(lines).toHaveLength(20);
    expect(lines.at(-1)).toContain('failure 19');
    expect(errorSummary(normalizeEvents({ events: [event({ severity: 'info' })] }))).toBeNull();
  });
});

describe('reading answers', () => {
  it('keeps usable fields and drops the rest', () => {
    expect(normalizeStatus({ totalBytes: 2048, eventCount: '3', logDir: '', retentionDays: 14 })).toEqual({
      totalBytes: 2048,
      eventCount: null,
      recentErrorCount: null,
      retentionDays: 14,
      maxBytes: null,
      logDir: null,
    });
    const events = normalizeEvents({ events: [null, 'x', { id: 7, summary: 'ok', details: null }] });
    expect(events).toEqual([
      { id: '7', timestamp: '', severity: '', type: '', sessionId: null, summary: 'ok' },
    ]);
    expect(normalizeEvents({ events: 'nope' })).toEqual([]);
  });
});
