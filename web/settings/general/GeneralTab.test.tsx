import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../i18n';
import { jsonResponse, stubDesktop, stubFetch } from '../../test/fetchStub';
import { useSettingsStore, type AppModeRecord } from '../settingsStore';
import { GeneralTab } from './GeneralTab';

const appMode = (fields: Partial<AppModeRecord>): AppModeRecord => ({
  mode: 'default',
  portableDir: null,
  defaultPortableDir: null,
  activeConfigDir: '/home/u/.config/com.tavlo.desktop',
  configDirSource: 'system',
  ...fields,
});

/** The shell's app-mode commands, recording the order they are called in. */
function desktopWithAppMode(record: AppModeRecord) {
  return stubDesktop({
    get_app_mode: () => record,
    set_app_mode: () => null,
    prepare_for_app_mode_restart: () => null,
    'plugin:process|restart': () => null,
    'plugin:notification|is_permission_granted': () => true,
  });
}

beforeEach(() => {
  setLocale('en');
  useSettingsStore.setState({
    appMode: appMode({}),
    appModeRequiresRestart: false,
    network: { aiRequestTimeoutMs: 120000, proxy: { mode: 'system', url: '' } },
  });
});

describe('data storage location', () => {
  it('asks for a folder before switching and sends nothing without one', async () => {
    const shell = desktopWithAppMode(appMode({}));
    render(<GeneralTab />);
    await waitFor(() => expect(shell.calls.map((call) => call.cmd)).toContain('get_app_mode'));

    fireEvent.click(screen.getByRole('button', { name: 'Use This Folder and Restart' }));
    expect(screen.getByRole('alert').textContent).toBe('Choose or enter a portable data directory first.');
    expect(screen.queryByTestId('storage-confirm')).toBeNull();
    expect(shell.calls.map((call) => call.cmd)).not.toContain('set_app_mode');
  });

  it('saves the portable folder, prepares the restart and relaunches, in that order', async () => {
    const shell = desktopWithAppMode(appMode({}));
    render(<GeneralTab />);
    fireEvent.change(screen.getByLabelText('Portable data directory'), {
      target: { value: ' /data/portable ' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Use This Folder and Restart' }));
    expect(screen.getByTestId('storage-confirm').textContent).toContain('/data/portable');

    fireEvent.click(screen.getByRole('button', { name: 'Save and Restart' }));
    await waitFor(() => expect(shell.calls.at(-1)?.cmd).toBe('plugin:process|restart'));
    const switching = shell.calls.filter(
      (call) => call.cmd !== 'get_app_mode' && !call.cmd.includes('notification'),
    );
    expect(switching.map((call) => call.cmd)).toEqual([
      'set_app_mode',
      'prepare_for_app_mode_restart',
      'plugin:process|restart',
    ]);
    expect(switching[0].args).toEqual({ mode: 'portable', portableDir: '/data/portable' });
  });

  it('under ZELVOAGENT_CONFIG_DIR marks no option and refuses to switch', async () => {
    const shell = desktopWithAppMode(
      appMode({ configDirSource: 'environment', mode: 'portable', portableDir: '/p' }),
    );
    render(<GeneralTab />);
    await waitFor(() =>
      expect(screen.getByTestId('storage-section').textContent).toContain(
        'is controlled by the ZELVOAGENT_CONFIG_DIR',
      ),
    );

    const system = screen.getByRole('button', { name: /Use system directory/ });
    expect(system.getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByRole('button', { name: 'Use portable directory' }).getAttribute('aria-pressed')).toBe(
      'false',
    );
    fireEvent.click(system);
    expect(screen.getByRole('alert').textContent).toContain('Remove it from the launch environment');
    expect(screen.queryByTestId('storage-confirm')).toBeNull();
    expect(shell.calls.map((call) => call.cmd)).not.toContain('set_app_mode');
  });
});

describe('network', () => {
  it('saves seconds as milliseconds with the trimmed proxy, and shows a refused save under the section', async () => {
    let refuse = false;
    const server = stubFetch((method) =>
      refuse && method === 'PUT' ? jsonResponse(500, { message: 'disk full' }) : jsonResponse(200, {}),
    );
    render(<GeneralTab />);
    const save = () =>
      screen
        .getAllByRole('button', { name: 'Save' })
        .find((button) => button.closest('section')?.textContent?.includes('AI request timeout'))!;
    expect(save()).toHaveProperty('disabled', true);

    fireEvent.click(screen.getByRole('button', { name: /Manual proxy/ }));
    expect(screen.getByRole('alert').textContent).toBe('Enter a proxy URL.');
    fireEvent.change(screen.getByLabelText('Proxy URL'), { target: { value: ' http://127.0.0.1:7890 ' } });
    fireEvent.click(screen.getByRole('button', { name: '+30' }));
    expect(screen.getByTestId('network-timeout')).toHaveProperty('value', '150');

    fireEvent.click(save());
    await waitFor(() => expect(server.requests.some((request) => request.method === 'PUT')).toBe(true));
    expect(server.requests.find((request) => request.method === 'PUT')?.body).toEqual({
      network: { aiRequestTimeoutMs: 150000, proxy: { mode: 'manual', url: 'http://127.0.0.1:7890' } },
    });

    refuse = true;
    fireEvent.click(screen.getByRole('button', { name: '+30' }));
    fireEvent.click(save());
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('disk full'));
    expect(useSettingsStore.getState().network.aiRequestTimeoutMs).toBe(150000);
  });
});
