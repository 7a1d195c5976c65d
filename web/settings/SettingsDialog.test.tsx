import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n';
import { en } from '../i18n/en';
import { zh } from '../i18n/zh';
import { Overlays } from '../layout/Overlays';
import { useUiStore } from '../state/uiStore';
import { jsonResponse, stubDesktop, stubFetch } from '../test/fetchStub';
import { PERMISSION_MODES } from './PermissionsTab';
import { useSettingsStore } from './settingsStore';
import { SettingsScreen } from './SettingsScreen';
import { SETTINGS_TABS, columnGroups, columnTabForKey, settingsTabLabelKey } from './settingsTabs';

const ui = () => useUiStore.getState();
const shownTab = () => screen.getByRole('tabpanel').getAttribute('data-settings-tab');
const highlighted = () =>
  screen
    .queryAllByRole('tab')
    .filter((tab) => tab.getAttribute('aria-selected') === 'true')
    .map((tab) => tab.getAttribute('data-tab'));

beforeEach(() => {
  setLocale('en');
  useUiStore.setState({ settingsModalOpen: false, pendingSettingsTab: null });
  useSettingsStore.setState({ permissionMode: 'default' });
});

type Step = { open: string | undefined } | { close: true } | { request: string };

// Settles the About tab's version query, so its answer lands inside act.
const settle = () => act(async () => {});

function run(step: Step) {
  act(() => {
    if ('open' in step) ui().openSettings(step.open);
    else if ('close' in step) ui().closeSettings();
    else ui().setPendingSettingsTab(step.request);
  });
}

describe('settings navigation', () => {
  it.each<{ name: string; steps: Step[]; shown: string; column: string[] }>([
    {
      name: 'opening without a request shows About',
      steps: [{ open: undefined }],
      shown: 'about',
      column: ['about'],
    },
    {
      name: 'a request while closed opens on that tab',
      steps: [{ open: 'mcp' }],
      shown: 'mcp',
      column: ['mcp'],
    },
    {
      name: 'a request while open switches tabs',
      steps: [{ open: 'mcp' }, { request: 'about' }],
      shown: 'about',
      column: ['about'],
    },
    {
      name: 'closing and reopening forgets the last tab',
      steps: [{ open: 'general' }, { close: true }, { open: undefined }],
      shown: 'about',
      column: ['about'],
    },
    {
      name: 'a tab without a column entry shows with nothing highlighted',
      steps: [{ open: 'adapters' }],
      shown: 'adapters',
      column: [],
    },
    {
      name: 'a request for a tab of the second group highlights its entry',
      steps: [{ open: 'providers' }],
      shown: 'providers',
      column: ['providers'],
    },
    {
      name: 'an unknown id shows with nothing highlighted',
      steps: [{ open: 'nope' }],
      shown: 'nope',
      column: [],
    },
    {
      name: 'a request for the tab already shown keeps it',
      steps: [{ open: 'permissions' }, { request: 'permissions' }],
      shown: 'permissions',
      column: ['permissions'],
    },
  ])('$name', async ({ steps, shown, column }) => {
    render(<Overlays />);
    steps.forEach(run);
    await settle();
    expect(shownTab()).toBe(shown);
    expect(highlighted()).toEqual(column);
    // The request is consumed, so it cannot resurface at the next opening.
    expect(ui().pendingSettingsTab).toBeNull();
  });

  const entryNames = (list: HTMLElement) =>
    within(list)
      .getAllByRole('tab')
      .map((tab) => tab.textContent);

  it('lists the first group in order with About at its foot, then the built screens under "More"', async () => {
    render(<Overlays />);
    run({ open: undefined });
    await settle();
    const [first, more] = screen.getAllByRole('tablist');
    expect(entryNames(first)).toEqual([
      'account_circleAccount',
      'shieldPermissions',
      'tuneGeneral',
      'qr_code_2H5 Access',
      'dnsMCP',
      'monitoringToken usage',
      'infoAbout',
    ]);
    expect(first.getAttribute('aria-label')).toBe('Settings sections');
    // The terminal needs the desktop shell; the other screens of the group are not built yet.
    expect(entryNames(more)).toEqual(['hubProviders', 'stethoscopeDiagnostics']);
    expect(screen.getByRole('tablist', { name: 'More' })).toBe(more);
    // Tab lists own only tabs: the line above About is decoration.
    for (const list of [first, more])
      for (const child of list.children)
        if (child.getAttribute('role') !== 'tab') expect(child.getAttribute('aria-hidden')).toBe('true');
  });

  it('lists the terminal under "More" inside the desktop shell', async () => {
    stubDesktop({ 'plugin:app|version': () => '1.0.0' });
    render(<Overlays />);
    run({ open: undefined });
    await settle();
    expect(entryNames(screen.getByRole('tablist', { name: 'More' }))).toEqual([
      'hubProviders',
      'terminalTerminal',
      'stethoscopeDiagnostics',
    ]);
  });

  // The table's flag and the screens must agree: a built flag left false hides
  // a finished screen, one set too early leads users to a notice.
  it.each(SETTINGS_TABS.filter((tab) => tab.id !== 'terminal'))(
    '$id: an entry exactly when its screen is built',
    (tab) => {
      const { container, unmount } = render(<SettingsScreen tab={tab.id} />);
      expect(container.querySelector('[data-placeholder]') === null).toBe(tab.built);
      unmount();
    },
  );

  it('moves through the column with the keyboard and focuses the chosen entry', async () => {
    render(<Overlays />);
    run({ open: undefined });
    await settle();
    const [column, more] = screen.getAllByRole('tablist');
    fireEvent.keyDown(column, { key: 'Home' });
    expect(shownTab()).toBe('account');
    expect(document.activeElement?.getAttribute('data-tab')).toBe('account');
    fireEvent.keyDown(column, { key: 'ArrowDown' });
    expect(shownTab()).toBe('permissions');
    expect(screen.getByRole('radiogroup')).toBeTruthy();
    fireEvent.keyDown(column, { key: 'End' });
    await settle();
    expect(document.activeElement?.getAttribute('data-tab')).toBe('about');
    // One entry per group is in the Tab order: the highlighted one, else the group's first.
    const inTabOrder = () =>
      screen
        .getAllByRole('tab')
        .filter((tab) => tab.tabIndex === 0)
        .map((tab) => tab.dataset.tab);
    expect(inTabOrder()).toEqual(['about', 'providers']);
    // The arrows stay inside the group they are pressed in.
    fireEvent.keyDown(more, { key: 'ArrowDown' });
    expect(shownTab()).toBe('providers');
    fireEvent.keyDown(more, { key: 'ArrowDown' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('diagnostics');
    fireEvent.keyDown(more, { key: 'ArrowDown' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('providers');
    expect(inTabOrder()).toEqual(['account', 'providers']);
  });

  it('marks screens that are not built yet instead of leaving them blank', () => {
    render(<Overlays />);
    run({ open: 'mcp' });
    expect(screen.getByRole('tabpanel').textContent).toContain('This section is coming in a later version.');
    run({ request: 'nope' });
    expect(screen.getByRole('tabpanel').textContent).toContain('This settings section does not exist.');
  });
});

describe('tab column keys', () => {
  const first = columnGroups(true).first;
  it.each([
    ['account', 'ArrowDown', 'permissions'],
    ['activity', 'ArrowDown', 'about'],
    ['about', 'ArrowDown', 'account'],
    ['account', 'ArrowUp', 'about'],
    ['general', 'Home', 'account'],
    ['general', 'End', 'about'],
    ['providers', 'ArrowDown', 'account'],
    ['providers', 'ArrowUp', 'about'],
    ['general', 'ArrowRight', null],
    ['general', 'Enter', null],
  ])('from %s, %s goes to %s', (from, key, to) => {
    expect(columnTabForKey(from, key, first)).toBe(to);
  });
});

describe('About tab', () => {
  it.each<{ name: string; install: () => void; version: string }>([
    {
      name: 'shows the shell version',
      install: () => stubDesktop({ 'plugin:app|version': () => '2.4.1' }),
      version: '2.4.1',
    },
    {
      name: 'falls back when the query fails',
      install: () =>
        stubDesktop({
          'plugin:app|version': () => {
            throw 'not allowed';
          },
        }),
      version: '0.1.0',
    },
    { name: 'falls back outside the shell', install: () => {}, version: '0.1.0' },
  ])('$name', async ({ install, version }) => {
    install();
    render(<Overlays />);
    run({ open: 'about' });
    await waitFor(() => expect(screen.getByTestId('about-version').textContent).toBe(version));
    expect(screen.getByRole('img', { name: 'Zelvo Agent' })).toBeTruthy();
  });
});

describe('Permissions tab', () => {
  it('sends the chosen mode and keeps it marked', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, { mode: 'plan' }));
    render(<Overlays />);
    run({ open: 'permissions' });
    fireEvent.click(screen.getByRole('radio', { name: /Plan mode/ }));
    await waitFor(() => expect(requests).toHaveLength(1));
    expect(requests[0]).toMatchObject({ method: 'PUT', body: { mode: 'plan' } });
    expect((screen.getByRole('radio', { name: /Plan mode/ }) as HTMLInputElement).checked).toBe(true);
  });

  it('puts the previous mode back when the server refuses', async () => {
    stubFetch(() => jsonResponse(500, { error: 'nope' }));
    render(<Overlays />);
    run({ open: 'permissions' });
    fireEvent.click(screen.getByRole('radio', { name: /Bypass all/ }));
    await waitFor(() =>
      expect((screen.getByRole('radio', { name: /Ask permissions/ }) as HTMLInputElement).checked).toBe(true),
    );
    expect(useSettingsStore.getState().permissionMode).toBe('default');
  });
});

describe('settings texts', () => {
  // Keys built from tab ids and modes escape the static key scan; check them here.
  it('exist in both dictionaries for every tab and permission mode', () => {
    const keys = [
      ...SETTINGS_TABS.map((tab) => settingsTabLabelKey(tab.id)),
      ...PERMISSION_MODES.flatMap(({ mode }) => [
        `settings.permissions.${mode}.label`,
        `settings.permissions.${mode}.description`,
      ]),
    ];
    for (const key of keys) {
      expect(en, key).toHaveProperty([key]);
      expect(zh, key).toHaveProperty([key]);
    }
  });
});
