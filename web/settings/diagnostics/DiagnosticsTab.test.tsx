import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setBaseUrl } from '../../api/client';
import { setLocale } from '../../i18n';
import { useUiStore } from '../../state/uiStore';
import { jsonResponse, stubDesktop, stubFetch } from '../../test/fetchStub';
import { DiagnosticsTab } from './DiagnosticsTab';

const LOG_DIR = '/home/u/.zelvoagent/diagnostics';
const STATUS = {
  totalBytes: 1536,
  eventCount: 2,
  recentErrorCount: 1,
  retentionDays: 14,
  maxBytes: 10 * 1024 * 1024,
  logDir: LOG_DIR,
};
const EVENTS = [
  {
    id: 'e2',
    timestamp: '2026-12-14T06:00:00.000Z',
    severity: 'error',
    type: 'provider_failed',
    sessionId: 's-9',
    summary: 'Provider answered 500',
    details: { status: 500 },
  },
  {
    id: 'e1',
    timestamp: '2026-12-14T05:00:00.000Z',
    severity: 'info',
    type: 'server_started',
    summary: 'ready',
  },
];

const toasts = () => useUiStore.getState().toasts.map((toast) => `${toast.type}: ${toast.message}`);

/** The diagnostics endpoints with their real shapes; `fail` makes one answer with an error. */
function diagnosticsServer(fail: Partial<Record<string, number>> = {}) {
  let events = EVENTS;
  return stubFetch((method, path) => {
    const route = `${method} ${path.split('?')[0]}`;
    if (fail[route]) return jsonResponse(fail[route]!, { message: `${route} broke` });
    switch (route) {
      case 'GET /api/diagnostics/status':
        return jsonResponse(200, { ...STATUS, eventCount: events.length });
      case 'GET /api/diagnostics/events':
        return jsonResponse(200, { events });
      case 'POST /api/diagnostics/export':
        return jsonResponse(200, {
          bundle: { path: `${LOG_DIR}/exports/diag-1.tar.gz`, fileName: 'diag-1.tar.gz' },
        });
      case 'POST /api/diagnostics/open-log-dir':
        return jsonResponse(200, { ok: true });
      case 'DELETE /api/diagnostics':
        events = [];
        return jsonResponse(200, { ok: true });
      default:
        return jsonResponse(404, { message: 'not found' });
    }
  });
}

beforeEach(() => {
  setLocale('en');
  setBaseUrl('http://127.0.0.1:4100');
  useUiStore.setState({ toasts: [] });
});

describe('diagnostics tab', () => {
  it('shows the figures and the latest events with their details', async () => {
    const server = diagnosticsServer();
    render(<DiagnosticsTab />);
    const cards = screen.getByTestId('diagnostics-cards');
    expect(cards.textContent).toContain('-'); // before the first answer
    await waitFor(() => expect(cards.textContent).toContain('1.5 KB'));
    expect(within(cards).getByText('14 days / 10 MB')).toBeTruthy();
    expect(screen.getByTestId('diagnostics-log-dir').textContent).toBe(LOG_DIR);
    expect(server.requests.map((request) => request.url)).toContain(
      'http://127.0.0.1:4100/api/diagnostics/events?limit=100',
    );

    const list = screen.getByTestId('diagnostic-events');
    expect(within(list).getByText('ERROR').className).toContain('diagnostic-severity-error');
    expect(within(list).getByText('INFO').className).toBe('diagnostic-severity');
    expect(within(list).getByText('Session s-9')).toBeTruthy();
    expect(list.querySelector('details pre')!.textContent).toBe('{\n  "status": 500\n}');
    expect(list.querySelectorAll('details')).toHaveLength(1); // the event without details has none
  });

  it('exports a bundle, shows where it went and reloads', async () => {
    const server = diagnosticsServer();
    render(<DiagnosticsTab />);
    await screen.findByText('Provider answered 500');
    fireEvent.click(screen.getByRole('button', { name: 'Export Bundle' }));
    await waitFor(() => expect(toasts()).toContain('success: Exported diag-1.tar.gz'));
    expect(screen.getByTestId('diagnostics-exported').textContent).toContain(
      `${LOG_DIR}/exports/diag-1.tar.gz`,
    );
    // Outside the desktop there is no folder to reveal it in.
    expect(screen.queryByRole('button', { name: 'Show in folder' })).toBeNull();
    await waitFor(() =>
      expect(server.requests.filter((request) => request.url.includes('/status'))).toHaveLength(2),
    );
  });

  it('in the desktop offers to show an exported bundle that lies in the log folder', async () => {
    stubDesktop({});
    const server = diagnosticsServer();
    render(<DiagnosticsTab />);
    await screen.findByText('Provider answered 500');
    fireEvent.click(screen.getByRole('button', { name: 'Export Bundle' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Show in folder' }));
    await waitFor(() =>
      expect(server.requests.some((request) => request.url.endsWith('/api/diagnostics/open-log-dir'))).toBe(
        true,
      ),
    );
  });

  it.each([
    ['Export Bundle', 'POST /api/diagnostics/export'],
    ['Open', 'POST /api/diagnostics/open-log-dir'],
  ])('a failing "%s" toasts the server message', async (button, route) => {
    diagnosticsServer({ [route]: 500 });
    render(<DiagnosticsTab />);
    await screen.findByText('Provider answered 500');
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(toasts()).toContain(`error: ${route} broke`));
    expect(screen.queryByTestId('diagnostics-exported')).toBeNull();
  });

  it('toasts a failed load and keeps the placeholders', async () => {
    diagnosticsServer({ 'GET /api/diagnostics/status': 503 });
    render(<DiagnosticsTab />);
    await waitFor(() => expect(toasts()).toContain('error: GET /api/diagnostics/status broke'));
    expect(screen.getByTestId('diagnostics-log-dir').textContent).toBe('-');
    expect(screen.getByText('No diagnostic events yet.')).toBeTruthy();
  });

  it('copies the summary of warnings and errors', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    diagnosticsServer();
    render(<DiagnosticsTab />);
    await screen.findByText('Provider answered 500');
    fireEvent.click(screen.getByRole('button', { name: 'Copy Error Summary' }));
    await waitFor(() => expect(toasts()).toContain('success: Error summary copied.'));
    expect(writeText).toHaveBeenCalledWith(
      '[2026-12-14T06:00:00.000Z] ERROR provider_failed session=s-9: Provider answered 500\nDetails:\n{\n  "status": 500\n}',
    );
  });

  it('clears only after confirmation, then empties the list and forgets the export', async () => {
    const server = diagnosticsServer();
    render(<DiagnosticsTab />);
    await screen.findByText('Provider answered 500');
    fireEvent.click(screen.getByRole('button', { name: 'Export Bundle' }));
    await screen.findByTestId('diagnostics-exported');

    fireEvent.click(screen.getByRole('button', { name: 'Clear Logs' }));
    const confirm = screen.getByTestId('diagnostics-clear-confirm');
    expect(confirm.textContent).toContain('Clear all local diagnostic logs and exported bundles?');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    expect(server.requests.some((request) => request.method === 'DELETE')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Clear Logs' }));
    fireEvent.click(within(screen.getByTestId('diagnostics-clear-confirm')).getByTestId('confirm-button'));
    await waitFor(() => expect(toasts()).toContain('success: Diagnostics cleared.'));
    expect(screen.getByText('No diagnostic events yet.')).toBeTruthy();
    expect(screen.queryByTestId('diagnostics-exported')).toBeNull();
    expect(within(screen.getByTestId('diagnostics-cards')).getByText('0')).toBeTruthy(); // re-read status
    expect(screen.queryByTestId('diagnostics-clear-confirm')).toBeNull();
  });
});
