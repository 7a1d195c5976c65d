import * as desktop from '../api/desktop';
import { useSettingsStore } from '../settings/settingsStore';
import { detectPlatform } from './platform';
import { resolveTarget, TARGET_EXTRA_KEY, type NotificationTarget } from './targets';

export type PermissionState = 'default' | 'denied' | 'granted' | 'unsupported';

export interface NotificationRequest {
  title: string;
  body: string;
  target?: NotificationTarget;
  dedupeKey?: string;
  cooldownScope?: string;
  cooldownMs?: number;
  requestAttention?: boolean;
}

const DEFAULT_COOLDOWN_MS = 750;
const PERMISSION_STATES: PermissionState[] = ['default', 'denied', 'granted', 'unsupported'];
const LOG = '[desktopNotifications]';

const delivered = new Set<string>();
const dedupeInFlight = new Set<string>();
const lastDeliveryByScope = new Map<string, number>();
const scopesInFlight = new Set<string>();
const targetsById = new Map<number, NotificationTarget>();
let nextNotificationId = 1;
const clickHandlers = new Set<(target: NotificationTarget) => void>();

/** Forgets everything delivered so far (tests start from a fresh page). */
export function resetNotificationState(): void {
  delivered.clear();
  dedupeInFlight.clear();
  lastDeliveryByScope.clear();
  scopesInFlight.clear();
  targetsById.clear();
  nextNotificationId = 1;
}

const isPermissionState = (value: unknown): value is PermissionState =>
  PERMISSION_STATES.includes(value as PermissionState);

/** The Windows facility answers booleans, null or prompt states as well as the four states. */
export function mapWindowsPermission(value: unknown): PermissionState {
  if (value === true) return 'granted';
  if (value === false) return 'denied';
  if (value === null || value === 'prompt' || value === 'prompt-with-rationale') return 'default';
  return isPermissionState(value) ? value : 'unsupported';
}

function browserNotification(): typeof Notification | null {
  return typeof window !== 'undefined' && 'Notification' in window ? window.Notification : null;
}

function browserPermission(): PermissionState {
  const api = browserNotification();
  return api && isPermissionState(api.permission) ? api.permission : 'unsupported';
}

/** The generic facility: the shell's notification plugin inside the desktop, the Web API in a browser. */
async function genericPermissionGranted(): Promise<boolean> {
  if (desktop.isDesktopRuntime()) return desktop.isNotificationPermissionGranted();
  return browserPermission() === 'granted';
}

const asPermissionState = (answer: unknown): PermissionState =>
  isPermissionState(answer) ? answer : 'unsupported';

/** How one operation (read or request) reaches each platform's permission. */
interface PermissionRoute {
  macCommand: string;
  windows: () => Promise<unknown>;
  windowsFailureLog: string;
  /** The generic facility's answer, or null to fall through to the browser's own value. */
  generic: () => Promise<PermissionState | null>;
}

async function resolvePermission(route: PermissionRoute): Promise<PermissionState> {
  const platform = detectPlatform();
  if (platform === 'macos' || platform === 'windows') {
    try {
      return platform === 'macos'
        ? asPermissionState(await desktop.invoke(route.macCommand))
        : mapWindowsPermission(await route.windows());
    } catch (error) {
      const log =
        platform === 'macos' ? 'failed to read macOS notification permission:' : route.windowsFailureLog;
      console.warn(`${LOG} ${log}`, error);
      return 'unsupported';
    }
  }
  try {
    const answer = await route.generic();
    if (answer) return answer;
  } catch {
    // Fall through to the browser's own answer.
  }
  return browserPermission();
}

export function getNotificationPermission(): Promise<PermissionState> {
  return resolvePermission({
    macCommand: 'macos_notification_permission_state',
    windows: desktop.queryNotificationPermissionState,
    windowsFailureLog: 'failed to read Windows notification permission:',
    generic: async () => ((await genericPermissionGranted()) ? 'granted' : null),
  });
}

async function requestGenericPermission(): Promise<PermissionState | null> {
  if (desktop.isDesktopRuntime()) {
    if (await desktop.isNotificationPermissionGranted()) return 'granted';
    const answer = await desktop.requestNotificationPermission();
    return isPermissionState(answer) ? answer : null;
  }
  const api = browserNotification();
  if (!api) return null;
  const answer = await api.requestPermission();
  return isPermissionState(answer) ? answer : null;
}

export function requestNotificationPermission(): Promise<PermissionState> {
  return resolvePermission({
    macCommand: 'macos_request_notification_permission',
    windows: desktop.requestNotificationPermission,
    windowsFailureLog: 'failed to request Windows notification permission:',
    generic: requestGenericPermission,
  });
}

const SETTINGS_ADDRESS: Partial<Record<ReturnType<typeof detectPlatform>, string>> = {
  macos: 'x-apple.systempreferences:com.apple.preference.notifications',
  windows: 'ms-settings:notifications',
};

export async function openNotificationSettings(): Promise<boolean> {
  const platform = detectPlatform();
  const address = SETTINGS_ADDRESS[platform];
  if (!address) return false;
  if (platform === 'windows') {
    try {
      if ((await desktop.invoke('open_windows_notification_settings')) === true) return true;
    } catch {
      // Fall back to the system handler.
    }
  }
  try {
    await desktop.openWithSystem(address);
    return true;
  } catch {
    try {
      return window.open(address, '_blank', 'noopener,noreferrer') !== null;
    } catch {
      return false;
    }
  }
}

async function permissionForSending(): Promise<boolean> {
  if (detectPlatform() === 'windows') {
    return mapWindowsPermission(await desktop.queryNotificationPermissionState()) === 'granted';
  }
  return genericPermissionGranted();
}

async function deliver(request: NotificationRequest): Promise<boolean> {
  if (!(await permissionForSending())) return false;
  const { title, body, target } = request;
  if (!desktop.isDesktopRuntime()) return showBrowserNotification(title, body, target);
  const outgoing: desktop.NativeNotification = { title, body };
  if (target) {
    const id = nextNotificationId++;
    targetsById.set(id, target);
    Object.assign(outgoing, { id, extra: { [TARGET_EXTRA_KEY]: JSON.stringify(target) }, target });
  }
  await desktop.sendNativeNotification(outgoing);
  return true;
}

function showBrowserNotification(title: string, body: string, target?: NotificationTarget): boolean {
  const api = browserNotification();
  if (!api) return false;
  const shown = new api(title, { body });
  if (target) shown.onclick = () => routeClick(target);
  return true;
}

/** Sends one notification unless disabled, already delivered, or inside its scope's cooldown. */
export async function notify(request: NotificationRequest): Promise<boolean> {
  if (!useSettingsStore.getState().desktopNotificationsEnabled) return false;
  const { dedupeKey, cooldownScope } = request;
  if (dedupeKey !== undefined && (delivered.has(dedupeKey) || dedupeInFlight.has(dedupeKey))) return false;
  if (cooldownScope !== undefined) {
    const last = lastDeliveryByScope.get(cooldownScope);
    const cooldown = request.cooldownMs ?? DEFAULT_COOLDOWN_MS;
    if (scopesInFlight.has(cooldownScope) || (last !== undefined && Date.now() - last < cooldown))
      return false;
    scopesInFlight.add(cooldownScope);
  }
  if (dedupeKey !== undefined) dedupeInFlight.add(dedupeKey);
  if (request.requestAttention) desktop.requestWindowAttention().catch(() => {});

  let sent = false;
  try {
    sent = await deliver(request);
    if (!sent) console.warn(`${LOG} native notification permission was not granted`);
  } catch (error) {
    console.warn(`${LOG} failed to send native notification:`, error);
    sent = false;
  } finally {
    if (dedupeKey !== undefined) {
      dedupeInFlight.delete(dedupeKey);
      if (sent) delivered.add(dedupeKey);
    }
    if (cooldownScope !== undefined) {
      if (sent) lastDeliveryByScope.set(cooldownScope, Date.now());
      scopesInFlight.delete(cooldownScope);
    }
  }
  return sent;
}

function routeClick(target: NotificationTarget): void {
  desktop.showAndFocusWindow().catch(() => {});
  window.focus();
  for (const handler of clickHandlers) handler(target);
}

/** Calls the handler with the target of every clicked notification; returns the unsubscribe. */
export function onNotificationClicked(handler: (target: NotificationTarget) => void): () => void {
  clickHandlers.add(handler);
  let unlisten: (() => void) | null = null;
  let removed = false;
  desktop
    .onNotificationAction((payload) => {
      const target = resolveTarget(payload, targetsById);
      if (target) {
        desktop.showAndFocusWindow().catch(() => {});
        handler(target);
      }
    })
    .then((stop) => {
      if (removed) stop();
      else unlisten = stop;
    })
    .catch(() => {});
  return () => {
    removed = true;
    clickHandlers.delete(handler);
    unlisten?.();
  };
}
