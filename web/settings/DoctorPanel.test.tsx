import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setBaseUrl } from '../api/client';
import { setLocale } from '../i18n';
import { useUiStore } from '../state/uiStore';
import { jsonResponse, stubFetch } from '../test/fetchStub';
import { DoctorPanel } from './DoctorPanel';

const toasts = () => useUiStore.getState().toasts.map((toast) => `${toast.type}: ${toast.message}`);

beforeEach(() => {
  setLocale('en');
  localStorage.clear(); // choosing the language stores it; each test sets its own keys
  setBaseUrl('http://127.0.0.1:4100');
  useUiStore.setState({ toasts: [] });
});

describe('doctor panel', () => {
  it.each([
    [
      'with the server doctor answering',
      () => jsonResponse(200, { report: {}, result: {} }),
      'Cleared 2 safe UI key(s). Server Doctor repair also ran.',
    ],
    [
      'with the server doctor failing',
      () => jsonResponse(503, { message: 'doctor offline' }),
      'Cleared 2 safe UI key(s). Server Doctor was unavailable, so only local repair ran.',
    ],
  ])('%s reports what ran', async (_name, answer, line) => {
    localStorage.setItem('tavlo-theme', 'dark');
    localStorage.setItem('tavlo-open-tabs', '[]');
    stubFetch(answer);
    render(<DoctorPanel compact />);
    fireEvent.click(screen.getByRole('button', { name: 'Run Doctor' }));
    expect((await screen.findByTestId('doctor-result')).textContent).toBe(line);
    expect(toasts()).toEqual(['success: Doctor completed.']);
    // A second run finds nothing left to clear.
    fireEvent.click(screen.getByRole('button', { name: 'Run Doctor' }));
    await waitFor(() =>
      expect(screen.getByTestId('doctor-result').textContent).toMatch(/^Cleared 0 safe UI key\(s\)\./),
    );
  });

  it('counts keys that could not be removed', async () => {
    localStorage.setItem('tavlo-locale', 'en');
    vi.spyOn(localStorage, 'removeItem').mockImplementation(() => {
      throw new Error('storage is read-only');
    });
    stubFetch(() => jsonResponse(200, {}));
    render(<DoctorPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Run Doctor' }));
    expect((await screen.findByTestId('doctor-result')).textContent).toBe(
      'Cleared 0 safe UI key(s). 1 key(s) could not be removed.',
    );
    expect(toasts()).toEqual(['warning: Doctor completed with 1 local cleanup issue(s).']);
  });
});
