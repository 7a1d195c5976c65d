// The one module over the shell's injected bridge. Everything desktop-specific goes through here,
// so outside the shell every call degrades in one place and tests replace one seam.

export interface DesktopEvent<T = unknown> {
  event: string;
  payload: T;
}

interface ZelvoBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: DesktopEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __ZELVO__?: ZelvoBridge;
  }
}

function bridge(): ZelvoBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZELVO__;
}

export function isDesktopRuntime(): boolean {
  const candidate = bridge();
  return !!candidate && typeof candidate.invoke === 'function';
}

export class DesktopUnavailableError extends Error {
  constructor(command: string) {
    super(`desktop command unavailable outside the desktop app: ${command}`);
    this.name = 'DesktopUnavailableError';
  }
}

/** The shell rejects with plain text; callers want Error objects with that text as message. */
function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === 'string' ? reason : String(reason));
}

export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const target = bridge();
  if (!target) throw new DesktopUnavailableError(command);
  try {
    return (await target.invoke(command, args ?? {})) as T;
  } catch (reason) {
    throw toError(reason);
  }
}

/** Subscribes to a shell event; outside the shell it resolves to a no-op unsubscribe. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const target = bridge();
  if (!target) return () => {};
  return target.listen(event, (message) => handler(message.payload as T));
}

function plugin<T = unknown>(facility: string, command: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(`plugin:${facility}|${command}`, args);
}

// --- window ---------------------------------------------------------------------------------

export function requestWindowAttention(): Promise<void> {
  // 1 = critical, the value the window facility uses for "demand attention".
  return plugin('window', 'request_user_attention', { label: 'main', value: 1 });
}

/** Asks to show and focus the main window; the shell's permissions may refuse it. */
export async function showAndFocusWindow(): Promise<void> {
  await plugin('window', 'show', { label: 'main' });
  await plugin('window', 'set_focus', { label: 'main' });
}

// --- system handler, dialogs, process, app ----------------------------------------------------

/** Opens an address or path with the system's default handler. */
export function openWithSystem(target: string): Promise<void> {
  return plugin('shell', 'open', { path: target });
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

/** Native file or folder picker; null when cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return plugin('dialog', 'open', { ...options });
}

export function relaunchApp(): Promise<void> {
  return plugin('process', 'restart');
}

export function getAppVersion(): Promise<string> {
  return plugin('app', 'version');
}

// --- notifications ----------------------------------------------------------------------------

export interface NativeNotification {
  title: string;
  body: string;
  id?: number;
  extra?: Record<string, unknown>;
  target?: unknown;
}

export function isNotificationPermissionGranted(): Promise<boolean> {
  return plugin<boolean>('notification', 'is_permission_granted');
}

export function requestNotificationPermission(): Promise<string> {
  return plugin<string>('notification', 'request_permission');
}

/** Windows-style permission query; other platforms answer through the generic check above. */
export function queryNotificationPermissionState(): Promise<unknown> {
  return plugin('notification', 'permission_state');
}

export function sendNativeNotification(notification: NativeNotification): Promise<void> {
  return plugin('notification', 'notify', { ...notification });
}

/** Event the shell emits when the user clicks a notification (or one of its actions). */
export const NOTIFICATION_ACTION_EVENT = 'notification://action-performed';

export function onNotificationAction(handler: (payload: unknown) => void): Promise<() => void> {
  return listen(NOTIFICATION_ACTION_EVENT, handler);
}

// --- drag and drop ------------------------------------------------------------------------------

/** Files dropped on the window: their local paths and the drop point in the page's CSS pixels. */
export interface DesktopDrop {
  paths: string[];
  position: { x: number; y: number };
}

export const DRAG_DROP_EVENT = 'zelvo://drag-drop';
