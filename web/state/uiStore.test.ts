import { afterEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../settings/settingsStore';
import { registerConversationLinks } from './conversationLinks';
import { handleGlobalKeyDown, SIDEBAR_SEARCH_ATTRIBUTE } from './shortcuts';
import { useUiStore } from './uiStore';

afterEach(() => vi.useRealTimers());

const press = (key: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, ...init });
  handleGlobalKeyDown(event);
  return event;
};

describe('toasts', () => {
  it('numbers toasts and removes them after their duration, or keeps them with 0', () => {
    vi.useFakeTimers();
    const { addToast } = useUiStore.getState();
    const first = addToast({ type: 'success', message: 'Saved' });
    const sticky = addToast({ type: 'error', message: 'Broken', duration: 0 });
    expect(first).toMatch(/^toast-\d+$/);
    expect(sticky).not.toBe(first);
    vi.advanceTimersByTime(3999);
    expect(useUiStore.getState().toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(useUiStore.getState().toasts.map((toast) => toast.id)).toEqual([sticky]);
    useUiStore.getState().removeToast(sticky);
    expect(useUiStore.getState().toasts).toEqual([]);
  });
});

describe('settings navigation', () => {
  it('opens settings on a requested tab', () => {
    useUiStore.getState().openSettings('h5');
    expect(useUiStore.getState()).toMatchObject({ settingsModalOpen: true, pendingSettingsTab: 'h5' });
  });
});

describe('global shortcuts', () => {
  it('zooms through the settings store', () => {
    useSettingsStore.setState({ uiZoom: 1 });
    const event = press('=', { code: 'Equal', ctrlKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(useSettingsStore.getState().uiZoom).toBe(1.1);
    press('0', { code: 'Digit0', ctrlKey: true });
    expect(useSettingsStore.getState().uiZoom).toBe(1);
  });

  it('closes the generic modal with Escape', () => {
    useUiStore.getState().openModal('confirm-delete');
    press('Escape');
    expect(useUiStore.getState().activeModal).toBeNull();
  });

  it('opens the sidebar and focuses its search field with Ctrl+K', async () => {
    useUiStore.setState({ sidebarOpen: false });
    document.body.innerHTML = `<input ${SIDEBAR_SEARCH_ATTRIBUTE} value="old" />`;
    press('k', { ctrlKey: true });
    expect(useUiStore.getState().sidebarOpen).toBe(true);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(document.activeElement).toBe(document.querySelector('input'));
  });

  it('hands Ctrl+N and Ctrl+. to the conversation layer', () => {
    const clearActiveSession = vi.fn();
    const stopActive = vi.fn();
    registerConversationLinks({ clearActiveSession, stopActive });
    press('n', { ctrlKey: true });
    press('.', { ctrlKey: true });
    press('n', { ctrlKey: true, altKey: true });
    expect(clearActiveSession).toHaveBeenCalledTimes(1);
    expect(stopActive).toHaveBeenCalledTimes(1);
  });
});
