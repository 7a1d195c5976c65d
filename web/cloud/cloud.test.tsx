import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n';
import { ZelvoLoginModal } from './ZelvoLoginModal';
import { jsonResponse, stubFetch, type RecordedRequest } from '../test/fetchStub';
import { useSettingsStore } from '../settings/settingsStore';
import { useUiStore } from '../state/uiStore';
import { promptSignInWhenNeeded, useAccountStore } from './accountStore';
import { useCloudProjectsStore } from './cloudProjectsStore';

const SIGNED_OUT = {
  loginKeyPresent: false,
  account: null,
  cloudBase: 'http://127.0.0.1:9/cloud',
  tenantId: null,
  tenantName: null,
  env: {},
};
const SIGNED_IN = {
  loginKeyPresent: true,
  account: 'ana@example.com',
  cloudBase: 'http://127.0.0.1:9/cloud',
  tenantId: 42,
  tenantName: 'Acme',
  env: { region: 'x' },
};

function cloudServer(login: (request: RecordedRequest) => Response) {
  let status: object = SIGNED_OUT;
  return stubFetch((_method, path, request) => {
    if (path === '/api/zelvo/status') return jsonResponse(200, status);
    if (path === '/api/zelvo/login') {
      const response = login(request);
      if (response.ok) status = SIGNED_IN;
      return response;
    }
    if (path.startsWith('/api/zelvo/projects'))
      return jsonResponse(200, {
        projects: [],
        needsLogin: status === SIGNED_OUT,
        errors: [],
        fetchedAt: null,
      });
    return jsonResponse(200, {});
  });
}

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  setLocale('en');
  useAccountStore.setState({ status: null, promptSkipped: false, openedByPrompt: false });
  useSettingsStore.setState({ signInPromptDismissed: false });
  useUiStore.setState({ zelvoLoginModalOpen: false, toasts: [] });
});
afterEach(cleanup);

async function fillAndSubmit(account: string, password: string) {
  fireEvent.change(screen.getByTestId('zelvo-account'), { target: { value: account } });
  fireEvent.change(screen.getByTestId('zelvo-password'), { target: { value: password } });
  fireEvent.click(screen.getByTestId('zelvo-submit'));
  await flush();
}

describe('sign-in dialog', () => {
  it.each([
    ['LOGIN_FAILED', 'Invalid account or password.'],
    ['TWO_FACTOR_REQUIRED', 'This account requires SMS verification, which is not supported here.'],
    ['ROUTE_TIMEOUT', 'Zelvo cloud request timed out.'],
    ['QUOTA', 'Too many attempts'],
  ])('a login failing with %s shows our text, never the raw code', async (code, text) => {
    cloudServer(() =>
      jsonResponse(code === 'ROUTE_TIMEOUT' ? 504 : 401, { error: code, message: 'Too many attempts' }),
    );
    useUiStore.getState().setZelvoLoginModalOpen(true);
    render(<ZelvoLoginModal />);
    await flush();
    await fillAndSubmit('ana@example.com', 'hunter2');
    expect(screen.getByTestId('zelvo-login-error').textContent).toBe(text);
    expect(useUiStore.getState().zelvoLoginModalOpen).toBe(true);
  });

  it('signs in with the trimmed account, the typed password and the cloud address of the status, then closes and refreshes projects', async () => {
    const { requests } = cloudServer(() => jsonResponse(200, SIGNED_IN));
    useUiStore.getState().setZelvoLoginModalOpen(true);
    render(<ZelvoLoginModal />);
    await flush();
    expect(screen.getByRole('button', { name: 'Sign in' })).toHaveProperty('disabled', true);
    await fillAndSubmit('  ana@example.com ', ' secret ');
    const login = requests.find((request) => request.url.endsWith('/api/zelvo/login'));
    expect(login?.body).toEqual({
      account: 'ana@example.com',
      password: ' secret ',
      environment: 'prod',
      cloudBase: 'http://127.0.0.1:9/cloud',
    });
    expect(useUiStore.getState().zelvoLoginModalOpen).toBe(false);
    expect(useUiStore.getState().toasts.map((toast) => toast.message)).toContain(
      'Zelvo login successful (ana@example.com)',
    );
    expect(requests.some((request) => request.url.endsWith('/api/zelvo/projects/refresh'))).toBe(true);
    expect(useAccountStore.getState().status?.loginKeyPresent).toBe(true);
  });

  it('offers skipping only when opened by the automatic prompt, and a skip keeps the prompt away for this run', async () => {
    cloudServer(() => jsonResponse(500, {}));
    useUiStore.getState().setZelvoLoginModalOpen(true);
    const { unmount } = render(<ZelvoLoginModal />);
    await flush();
    expect(screen.queryByRole('button', { name: 'Skip for now' })).toBeNull();
    act(() => useUiStore.getState().setZelvoLoginModalOpen(false));
    unmount();

    await act(() => promptSignInWhenNeeded());
    render(<ZelvoLoginModal />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    expect(useUiStore.getState().zelvoLoginModalOpen).toBe(false);

    await act(() => promptSignInWhenNeeded());
    expect(useUiStore.getState().zelvoLoginModalOpen).toBe(false);
  });

  it('"Don\'t ask again" stores the choice with the user settings, and a later start does not ask', async () => {
    const { requests } = cloudServer(() => jsonResponse(500, {}));
    await act(() => promptSignInWhenNeeded());
    render(<ZelvoLoginModal />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: "Don't ask again" }));
    await flush();
    expect(useUiStore.getState().zelvoLoginModalOpen).toBe(false);
    expect(requests.filter((request) => request.url.endsWith('/api/settings/user'))).toMatchObject([
      { method: 'PUT', body: { cloudSignInPromptDismissed: true } },
    ]);

    // A new run: nothing skipped yet, but the stored choice holds.
    useAccountStore.setState({ promptSkipped: false });
    await act(() => promptSignInWhenNeeded());
    expect(useUiStore.getState().zelvoLoginModalOpen).toBe(false);
  });

  it.each([
    ['a signed-in account', () => jsonResponse(200, SIGNED_IN)],
    ['a status that cannot be read', () => jsonResponse(404, { message: 'Not found' })],
  ])('the prompt stays closed for %s', async (_label, answer) => {
    stubFetch(answer);
    await promptSignInWhenNeeded();
    expect(useUiStore.getState().zelvoLoginModalOpen).toBe(false);
  });
});

describe('cloud projects store', () => {
  it('stores an answer as it is, including a sign-in request with no projects', async () => {
    stubFetch(() =>
      jsonResponse(200, {
        projects: [],
        needsLogin: true,
        errors: ['token expired'],
        fetchedAt: '2026-01-01T00:00:00Z',
      }),
    );
    await useCloudProjectsStore.getState().fetchProjects();
    expect(useCloudProjectsStore.getState()).toMatchObject({
      projects: [],
      needsLogin: true,
      errors: ['token expired'],
      lastFetchedAt: '2026-01-01T00:00:00Z',
      fetchedOnce: true,
      isLoading: false,
    });
  });

  it('a failed refresh keeps the projects and reports the one message', async () => {
    useCloudProjectsStore.setState({
      projects: [{ key: 'local', name: 'This computer', kind: 'own', tenantName: null, ownerName: null }],
    });
    stubFetch(() => jsonResponse(502, { message: 'cloud unreachable' }));
    await useCloudProjectsStore.getState().refreshProjects();
    expect(useCloudProjectsStore.getState()).toMatchObject({
      errors: ['cloud unreachable'],
      fetchedOnce: true,
      isLoading: false,
    });
    expect(useCloudProjectsStore.getState().projects).toHaveLength(1);
  });
});
