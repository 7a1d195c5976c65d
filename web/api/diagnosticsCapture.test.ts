import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setAuthToken, setBaseUrl } from './client';
import { installClientDiagnosticsCapture, reportReactError } from './diagnosticsCapture';
import { jsonResponse, stubFetch, type RecordedRequest } from '../test/fetchStub';

const BASE = 'http://127.0.0.1:4100';
const TOKEN = 'zh5_s3cr3t+token/x';

class FetchFailure {
  constructor(readonly url: string) {}
}

/** Sends one client error report the way the page does, with the token in its texts. */
const reports: Record<string, () => void> = {
  'a window error': () => {
    const error = new Error(`boom with ${TOKEN}`);
    window.dispatchEvent(
      new ErrorEvent('error', {
        message: `Uncaught Error: boom with ${TOKEN}`,
        filename: `${BASE}/assets/app.js?token=${TOKEN}`,
        lineno: 3,
        colno: 9,
        error,
      }),
    );
  },
  'an unhandled rejection of a class instance': () => {
    const event = new Event('unhandledrejection');
    Object.assign(event, { reason: new FetchFailure(`${BASE}/ws/s1?token=${TOKEN}`) });
    window.dispatchEvent(event);
  },
  'an unhandled rejection of nested plain data': () => {
    const event = new Event('unhandledrejection');
    Object.assign(event, { reason: { request: { headers: [`Bearer ${TOKEN}`] } } });
    window.dispatchEvent(event);
  },
  'a rendering error': () =>
    reportReactError(new Error(`render failed for ${TOKEN}`), { componentStack: `at Row (${TOKEN})` }),
};

function postedReports(requests: RecordedRequest[]): string[] {
  return requests
    .filter((request) => request.url.endsWith('/api/diagnostics/events'))
    .map((request) => JSON.stringify(request.body));
}

async function capture(report: () => void): Promise<string[]> {
  const { requests } = stubFetch(() => jsonResponse(200, {}));
  installClientDiagnosticsCapture();
  report();
  await Promise.resolve();
  return postedReports(requests);
}

beforeEach(() => setBaseUrl(BASE));
afterEach(() => {
  setAuthToken(null);
  window.history.replaceState(null, '', '/');
});

// However the page learnt the token, no client error report may carry it.
const tokenSources: Record<string, () => void> = {
  'the client holds it': () => setAuthToken(TOKEN),
  'it is saved for the next visit': () => localStorage.setItem('tavlo-h5-token', TOKEN),
  // An error can happen before start-up takes the token out of the address.
  'it is still in the page address': () =>
    window.history.replaceState(null, '', `/?h5Token=${encodeURIComponent(TOKEN)}`),
};

describe('client error reports', () => {
  describe.each(Object.entries(tokenSources))('when %s', (_source, learnToken) => {
    it.each(Object.entries(reports))('%s is redacted', async (_kind, report) => {
      learnToken();
      const [posted] = await capture(report);
      expect(posted).toBeDefined();
      expect(posted).toContain('[redacted]');
      expect(posted).not.toContain('s3cr3t');
    });
  });

  it('keeps the fields of a report apart from the token', async () => {
    setAuthToken(TOKEN);
    const [posted] = await capture(reports['an unhandled rejection of a class instance']);
    expect(JSON.parse(posted)).toMatchObject({
      type: 'client_unhandled_rejection',
      severity: 'error',
      details: { reason: { url: `${BASE}/ws/s1?token=[redacted]` } },
    });
  });
});
