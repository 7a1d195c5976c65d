import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../settings/settingsStore';
import { useTabStore } from '../state/tabStore';
import { stubDesktop } from '../test/fetchStub';
import { openNotificationTarget } from './clickRouting';
import {
  getNotificationPermission,
  mapWindowsPermission,
  notify,
  onNotificationClicked,
  openNotificationSettings,
  requestNotificationPermission,
  resetNotificationState,
} from './desktopNotifications';
import { detectPlatform } from './platform';
import { completionBody, toPlainText } from './plainText';
import { resolveTarget } from './targets';

function onPlatform(platform: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
}

function linuxShell(granted = true) {
  onPlatform('Linux x86_64');
  return stubDesktop({
    'plugin:notification|is_permission_granted': () => granted,
    'plugin:notification|notify': () => null,
    'plugin:window|request_user_attention': () => null,
  });
}

const sent = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((call) => call.cmd === 'plugin:notification|notify').map((call) => call.args);

const permissionPrompt = (id: string) => ({
  title: 'Zelvo Agent 需要你的确认',
  body: 'Bash 请求执行，正在等待允许。',
  dedupeKey: `permission:${id}`,
  cooldownScope: 'permission-prompt',
  requestAttention: true,
  target: { type: 'session' as const, sessionId: 's1' },
});

beforeEach(() => {
  resetNotificationState();
  useSettingsStore.setState({ desktopNotificationsEnabled: true });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('notify', () => {
  it('sends nothing while notifications are off', async () => {
    const { calls } = linuxShell();
    useSettingsStore.setState({ desktopNotificationsEnabled: false });
    expect(await notify(permissionPrompt('r1'))).toBe(false);
    expect(calls).toEqual([]);
  });

  it('sends the target with a numeric id and its JSON under the extra key, and asks for attention', async () => {
    const { calls } = linuxShell();
    expect(await notify(permissionPrompt('r1'))).toBe(true);
    expect(sent(calls)).toEqual([
      {
        title: 'Zelvo Agent 需要你的确认',
        body: 'Bash 请求执行，正在等待允许。',
        id: 1,
        extra: { tavloTarget: JSON.stringify({ type: 'session', sessionId: 's1' }) },
        target: { type: 'session', sessionId: 's1' },
      },
    ]);
    expect(calls.some((call) => call.cmd === 'plugin:window|request_user_attention')).toBe(true);
  });

  it('never delivers the same dedupe key twice', async () => {
    const { calls } = linuxShell();
    const request = { title: 'Done', body: 'x', dedupeKey: 'agent-completion:s1:m1' };
    expect(await notify(request)).toBe(true);
    expect(await notify(request)).toBe(false);
    expect(sent(calls)).toHaveLength(1);
  });

  it('blocks prompts inside the cooldown and lets a later one through', async () => {
    vi.useFakeTimers();
    const { calls } = linuxShell();
    const first = notify(permissionPrompt('r1'));
    await vi.advanceTimersByTimeAsync(200);
    const second = notify(permissionPrompt('r2'));
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    await vi.advanceTimersByTimeAsync(800);
    expect(await notify(permissionPrompt('r3'))).toBe(true);
    expect(sent(calls)).toHaveLength(2);
  });

  it('blocks a second prompt of the same scope while the first is in flight', async () => {
    const { calls } = linuxShell();
    const [a, b] = await Promise.all([notify(permissionPrompt('r1')), notify(permissionPrompt('r2'))]);
    expect([a, b]).toEqual([true, false]);
    expect(sent(calls)).toHaveLength(1);
  });

  it('returns false without permission and lets the key be tried again', async () => {
    const { calls } = linuxShell(false);
    expect(await notify(permissionPrompt('r1'))).toBe(false);
    expect(console.warn).toHaveBeenCalledWith(
      '[desktopNotifications] native notification permission was not granted',
    );
    stubDesktop({
      'plugin:notification|is_permission_granted': () => true,
      'plugin:notification|notify': () => null,
    });
    expect(await notify(permissionPrompt('r1'))).toBe(true);
    expect(sent(calls)).toHaveLength(0);
  });

  it('turns a failing send into false and frees the scope', async () => {
    onPlatform('Linux');
    stubDesktop({
      'plugin:notification|is_permission_granted': () => true,
      'plugin:notification|notify': () => {
        throw 'dbus unavailable';
      },
    });
    expect(await notify(permissionPrompt('r1'))).toBe(false);
    expect(console.warn).toHaveBeenCalledWith(
      '[desktopNotifications] failed to send native notification:',
      expect.any(Error),
    );
    const { calls } = linuxShell();
    expect(await notify(permissionPrompt('r1'))).toBe(true);
    expect(sent(calls)).toHaveLength(1);
  });
});

describe('click routing', () => {
  beforeEach(() => useTabStore.setState({ tabs: [], activeTabId: null }));

  it('opens the right conversation from a payload carrying only the numeric id', async () => {
    const shell = linuxShell();
    shell.calls.length = 0;
    const stop = onNotificationClicked(openNotificationTarget);
    await Promise.resolve();
    await notify({ title: 'a', body: 'b', target: { type: 'session', sessionId: 's7', title: 'Fix bug' } });
    shell.emit('notification://action-performed', { id: 1 });
    expect(useTabStore.getState()).toMatchObject({
      activeTabId: 's7',
      tabs: [{ sessionId: 's7', title: 'Fix bug', type: 'session' }],
    });
    stop();
  });

  it('opens the scheduled page for a scheduled target', () => {
    openNotificationTarget({ type: 'scheduled' });
    expect(useTabStore.getState().tabs).toEqual([
      { sessionId: '__scheduled__', title: 'Scheduled Tasks', type: 'scheduled', status: 'idle' },
    ]);
  });

  it.each([
    ['a target', { type: 'scheduled' }, { type: 'scheduled' }],
    ['its JSON text', '{"type":"session","sessionId":"s1"}', { type: 'session', sessionId: 's1' }],
    [
      'an object with target',
      { target: { type: 'session', sessionId: 's2' } },
      { type: 'session', sessionId: 's2' },
    ],
    ['extra JSON', { extra: { tavloTarget: '{"type":"scheduled"}' } }, { type: 'scheduled' }],
    [
      'data object',
      { data: { tavloTarget: { type: 'session', sessionId: 's3' } } },
      { type: 'session', sessionId: 's3' },
    ],
    ['a known id', { id: 4 }, { type: 'session', sessionId: 's4' }],
    ['an unknown id', { id: 5 }, null],
    ['a session without id', { type: 'session', sessionId: '' }, null],
    ['garbage text', 'not json', null],
  ])('resolves %s', (_name, payload, expected) => {
    const byId = new Map([[4, { type: 'session' as const, sessionId: 's4' }]]);
    expect(resolveTarget(payload, byId)).toEqual(expected);
  });
});

describe('permission and settings', () => {
  it.each([
    [true, 'granted'],
    [false, 'denied'],
    [null, 'default'],
    ['prompt', 'default'],
    ['prompt-with-rationale', 'default'],
    ['denied', 'denied'],
    [42, 'unsupported'],
  ])('maps the Windows answer %j to %s', (answer, expected) =>
    expect(mapWindowsPermission(answer)).toBe(expected),
  );

  it.each([
    ['MacIntel', 'macos'],
    ['Win32', 'windows'],
    ['Linux x86_64', 'linux'],
    ['', 'unknown'],
  ])('detects %j as %s', (platform, expected) =>
    expect(detectPlatform({ platform, userAgent: platform ? '' : 'Mystery/1.0' })).toBe(expected),
  );

  it('reads the shell permission on Linux, and the macOS bridge on macOS', async () => {
    linuxShell(true);
    expect(await getNotificationPermission()).toBe('granted');
    onPlatform('MacIntel');
    stubDesktop({ macos_notification_permission_state: () => 'bogus' });
    expect(await getNotificationPermission()).toBe('unsupported');
  });

  it('maps the Windows query and degrades to unsupported when it fails', async () => {
    onPlatform('Win32');
    stubDesktop({ 'plugin:notification|permission_state': () => 'prompt' });
    expect(await getNotificationPermission()).toBe('default');
    stubDesktop({
      'plugin:notification|request_permission': () => {
        throw 'toast service missing';
      },
    });
    expect(await requestNotificationPermission()).toBe('unsupported');
    expect(console.warn).toHaveBeenCalledWith(
      '[desktopNotifications] failed to request Windows notification permission:',
      expect.any(Error),
    );
  });

  it('opens nothing on Linux', async () => {
    const { calls } = linuxShell();
    expect(await openNotificationSettings()).toBe(false);
    expect(calls).toEqual([]);
  });

  it('opens the Windows settings page through the system handler when the shell answers null', async () => {
    onPlatform('Win32');
    const { calls } = stubDesktop({
      open_windows_notification_settings: () => null,
      'plugin:shell|open': () => null,
    });
    expect(await openNotificationSettings()).toBe(true);
    expect(calls.map((call) => call.cmd)).toEqual([
      'open_windows_notification_settings',
      'plugin:shell|open',
    ]);
    expect(calls[1].args).toEqual({ path: 'ms-settings:notifications' });
  });
});

describe('reply text for the completion body', () => {
  it.each([
    ['```ts\nconst a = 1;\n```', 'code block'],
    ['See ![diagram](x.png) and [docs](http://x)', 'See diagram and docs'],
    ['# Title\n\n* **bold** _it_ `code` ~~gone~~ > quote', 'Title bold it code gone quote'],
    ['   ', ''],
  ])('%j → %j', (input, expected) => expect(toPlainText(input)).toBe(expected));

  it('cuts long replies at 160 characters', () => {
    const body = completionBody('x'.repeat(200));
    expect(body).toBe(`${'x'.repeat(160)}...`);
  });
});
