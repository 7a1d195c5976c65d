import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBaseUrl } from '../api/client';
import { hangingFetch, jsonResponse, stubFetch } from '../test/fetchStub';
import { DOCTOR_LOCAL_KEYS, runDoctor } from './doctor';

beforeEach(() => setBaseUrl('http://127.0.0.1:4100'));
afterEach(() => vi.useRealTimers());

describe('doctor', () => {
  it('removes only its own keys and reports the missing ones', async () => {
    localStorage.setItem('tavlo-theme', 'dark');
    localStorage.setItem('tavlo-ui-zoom', '1.2');
    localStorage.setItem('tavlo-h5-token', 'keep-me');
    stubFetch((method) => jsonResponse(200, method === 'GET' ? { report: 'r' } : { result: 'ok' }));
    const result = await runDoctor();
    expect(result.local.removedKeys).toEqual(['tavlo-theme', 'tavlo-ui-zoom']);
    expect(result.local.missingKeys).toHaveLength(DOCTOR_LOCAL_KEYS.length - 2);
    expect(result.server).toEqual({ ok: true, report: 'r', repair: 'ok' });
    expect(localStorage.getItem('tavlo-h5-token')).toBe('keep-me');
  });

  it('keeps the local repair when the server does not answer within 3 s', async () => {
    localStorage.setItem('tavlo-open-tabs', '[]');
    vi.useFakeTimers();
    hangingFetch();
    const pending = runDoctor();
    await vi.advanceTimersByTimeAsync(3000);
    const result = await pending;
    expect(result.local.removedKeys).toEqual(['tavlo-open-tabs']);
    expect(result).toMatchObject({ server: null, serverError: 'Request timed out after 3s' });
  });

  it('reports every key missing without storage', async () => {
    const result = await runDoctor({ storage: null, includeServer: false });
    expect(result.local.missingKeys).toEqual([...DOCTOR_LOCAL_KEYS]);
  });
});
