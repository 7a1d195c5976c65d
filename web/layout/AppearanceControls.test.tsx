import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setBaseUrl } from '../api/client';
import { getLocale, setLocale, t } from '../i18n';
import { useSettingsStore } from '../settings/settingsStore';
import { jsonResponse, stubFetch } from '../test/fetchStub';
import { AppearanceControls } from './AppearanceControls';

// The quick switches and the General settings tab edit the same two values in
// the settings store: a change made on either side shows on the other.

const initial = useSettingsStore.getState();

beforeEach(() => {
  useSettingsStore.setState(initial, true);
  useSettingsStore.getState().setLocale('en');
  setBaseUrl('http://127.0.0.1:4100');
});

const toggle = () => screen.getByTestId('theme-toggle');
const languageSelect = () => screen.getByTestId('language-select') as HTMLSelectElement;

describe('quick appearance controls', () => {
  it('show what the settings store holds when it changes elsewhere', async () => {
    stubFetch(() => jsonResponse(200, {}));
    render(<AppearanceControls />);
    await act(() => useSettingsStore.getState().setTheme('dark'));
    // The plain language switch of the translation module is the same value.
    act(() => setLocale('zh'));
    expect(toggle().getAttribute('data-theme-choice')).toBe('dark');
    expect(languageSelect().value).toBe('zh');
    expect(languageSelect().getAttribute('aria-label')).toBe(t('sidebar.language'));
    expect(t('sidebar.language')).not.toBe('Language');
  });

  it('change the settings store, the page and the server', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, {}));
    useSettingsStore.setState({ theme: 'white' });
    render(<AppearanceControls />);
    await act(async () => {
      fireEvent.click(toggle());
    });
    fireEvent.change(languageSelect(), { target: { value: 'zh' } });

    expect(useSettingsStore.getState()).toMatchObject({ theme: 'light', locale: 'zh' });
    expect(getLocale()).toBe('zh');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(localStorage.getItem('tavlo-locale')).toBe('zh');
    expect(requests.filter((request) => request.method === 'PUT').map((request) => request.body)).toEqual([
      { theme: 'light' },
    ]);
  });

  it('fall back to the previous theme when the server refuses it', async () => {
    stubFetch(() => jsonResponse(500, { message: 'disk full' }));
    useSettingsStore.setState({ theme: 'white' });
    render(<AppearanceControls />);
    await act(async () => {
      fireEvent.click(toggle());
    });
    expect(toggle().getAttribute('data-theme-choice')).toBe('white');
    expect(document.documentElement.getAttribute('data-theme')).toBe('white');
  });
});
