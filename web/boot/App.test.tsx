import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n';
import { useUiStore } from '../state/uiStore';
import { jsonResponse, stubDesktop, stubFetch } from '../test/fetchStub';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';

function healthyServer(user: Record<string, unknown> = {}) {
  return stubFetch((_method, path) => {
    if (path === '/health') return jsonResponse(200, { status: 'ok' });
    if (path === '/api/settings/user') return jsonResponse(200, user);
    if (path.startsWith('/api/sessions')) return jsonResponse(200, { sessions: [] });
    return jsonResponse(200, {});
  });
}

beforeEach(() => {
  setLocale('en');
  useUiStore.setState({ settingsModalOpen: false, pendingSettingsTab: null, toasts: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('application root', () => {
  it('shows the launching screen, then the main shell with the start page', async () => {
    healthyServer();
    render(<App />);
    expect(screen.getByTestId('screen-launching').textContent).toBe('Launching local workspace...');
    await screen.findByTestId('main-shell');
    expect(screen.getByTestId('content-area').getAttribute('data-content-view')).toBe('start');
  });

  // Keys typed into the start page would be lost when a restored conversation
  // replaced it, so the start page never shows while the saved tabs are pending.
  it('restores the saved tabs before showing the layout', async () => {
    localStorage.setItem(
      'tavlo-open-tabs',
      JSON.stringify({ openTabs: [{ sessionId: 's-1', title: 'Old', type: 'session' }], activeTabId: 's-1' }),
    );
    let answerSessions: (response: Response) => void = () => {};
    const sessions = new Promise<Response>((resolve) => (answerSessions = resolve));
    stubFetch((_method, path) => {
      if (path === '/health') return jsonResponse(200, { status: 'ok' });
      if (path.startsWith('/api/sessions?')) return sessions;
      return jsonResponse(200, {});
    });
    render(<App />);
    await waitFor(() => expect(vi.mocked(fetch).mock.calls.some(([url]) => String(url).includes('/api/sessions?'))).toBe(true));
    expect(screen.queryByTestId('main-shell')).toBeNull();
    expect(screen.queryByRole('textbox')).toBeNull();
    answerSessions(jsonResponse(200, { sessions: [{ id: 's-1', title: 'Old', messageCount: 0 }] }));
    await screen.findByTestId('main-shell');
    expect(screen.getByTestId('content-area').getAttribute('data-content-view')).toBe('chat');
  });

  it('shows the server failure with its logs split out, and copies the diagnostics', async () => {
    const text = 'agent server exited with code 1\n\nRecent server logs:\nlisten EADDRINUSE';
    stubDesktop({
      get_server_url: () => {
        throw text;
      },
    });
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<App />);
    await screen.findByTestId('screen-server-failed');
    expect(screen.getByTestId('server-failed-message').textContent).toContain(
      'agent server exited with code 1',
    );
    expect(screen.getByTestId('server-failed-logs').textContent).toContain('listen EADDRINUSE');
    fireEvent.click(screen.getByTestId('copy-diagnostics'));
    await waitFor(() => expect(screen.getByTestId('copy-diagnostics').textContent).toBe('Copied'));
    expect(writeText).toHaveBeenCalledWith(text);
  });

  it('shows no logs box when the failure has no log part', async () => {
    stubDesktop({
      get_server_url: () => {
        throw 'desktop server did not start';
      },
    });
    render(<App />);
    await screen.findByTestId('screen-server-failed');
    expect(screen.queryByTestId('server-failed-logs')).toBeNull();
  });

  it('shows the H5 connect screen in a browser when the server wants a token, and retries after connecting', async () => {
    let tokenAccepted = false;
    stubFetch((_method, path, request) => {
      if (path === '/health') return jsonResponse(200, { status: 'ok' });
      if (path === '/api/status') return jsonResponse(tokenAccepted ? 200 : 401, {});
      if (path === '/api/h5-access/verify') {
        tokenAccepted = request.headers.Authorization === 'Bearer good';
        return jsonResponse(tokenAccepted ? 200 : 401, {});
      }
      return jsonResponse(200, {});
    });
    render(<App />);
    await screen.findByTestId('screen-h5-connect');
    expect(screen.getByTestId('h5-error').textContent).toBe('Enter your H5 token to continue.');
    fireEvent.change(screen.getByTestId('h5-token'), { target: { value: 'good' } });
    fireEvent.submit(screen.getByTestId('h5-connect').closest('form')!);
    await screen.findByTestId('main-shell');
  });

  it('opens the settings dialog on the requested tab when the shell asks', async () => {
    const shell = stubDesktop({ get_server_url: () => 'http://127.0.0.1:4200' });
    healthyServer();
    render(<App />);
    await screen.findByTestId('main-shell');
    // The page subscribes after it mounts; an event sent before that would be missed.
    await waitFor(() => {
      expect(shell.listeners.get('open-settings-tab')?.length).toBeTruthy();
      expect(shell.listeners.get('native-menu-navigate')?.length).toBeTruthy();
    });
    act(() => shell.emit('open-settings-tab', { tab: 'mcp' }));
    expect(screen.getByRole('tabpanel').getAttribute('data-settings-tab')).toBe('mcp');
    act(() => shell.emit('open-settings-tab', { tab: 'about' }));
    expect(screen.getByRole('tabpanel').getAttribute('data-settings-tab')).toBe('about');
    act(() => shell.emit('open-settings-tab', { tab: 'general' }));
    act(() => shell.emit('native-menu-navigate', 'about'));
    expect(screen.getByRole('tabpanel').getAttribute('data-settings-tab')).toBe('about');
    act(() => shell.emit('native-menu-navigate', 'preferences'));
    expect(screen.getByRole('tabpanel').getAttribute('data-settings-tab')).toBe('about');
  });

  it('switches theme and language from the main shell', async () => {
    healthyServer({ theme: 'white' });
    render(<App />);
    await screen.findByTestId('main-shell');
    expect(document.documentElement.getAttribute('data-theme')).toBe('white');
    fireEvent.click(screen.getByTestId('theme-toggle'));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    fireEvent.change(screen.getByTestId('language-select'), { target: { value: 'zh' } });
    expect(screen.getByTestId('sidebar').getAttribute('aria-label')).toBe('会话');
  });
});

describe('error boundary', () => {
  it('catches a rendering error, reports it and offers a retry', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, {}));
    function Broken(): never {
      throw new Error('render exploded');
    }
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByTestId('error-boundary').textContent).toContain('Something went wrong.');
    const report = requests.find((request) => request.url.endsWith('/api/diagnostics/events'));
    expect(report?.body).toMatchObject({
      type: 'client_react_error_boundary',
      severity: 'error',
      summary: 'render exploded',
      details: { error: { name: 'Error', message: 'render exploded' }, componentStack: expect.any(String) },
    });
  });
});
