// Sign-in state of the two official services. Each store reads its status,
// starts the browser sign-in through the server and polls until it completes.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { apiClient, getBaseUrl } from '../../api/client';
import type { ChatgptSignInStatus, VendorSignInStatus } from './providerTypes';

export const SIGN_IN_POLL_MS = 2000;

export interface SignInState<S extends { loggedIn: boolean }> {
  status: S | null;
  isLoading: boolean;
  error: string | null;
  isPolling: boolean;

  fetchStatus: () => Promise<void>;
  /** Asks the server to start a sign-in and returns the address the user must open. */
  login: () => Promise<string>;
  logout: () => Promise<void>;
  startPolling: () => void;
  stopPolling: () => void;
  setError: (error: string | null) => void;
}

/** The port of the server's address; the sign-in's redirect comes back to it. */
export function serverPortOf(baseUrl: string): number {
  let port = NaN;
  try {
    port = Number(new URL(baseUrl).port);
  } catch {
    // Reported below like a missing port.
  }
  if (!Number.isInteger(port) || port <= 0)
    throw new Error(`Cannot determine server port from baseUrl: ${baseUrl}`);
  return port;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function createSignInStore<S extends { loggedIn: boolean }>(statusPath: string) {
  let timer: ReturnType<typeof setInterval> | null = null;

  return create<SignInState<S>>((set, get) => ({
    status: null,
    isLoading: false,
    error: null,
    isPolling: false,

    fetchStatus: async () => {
      set({ isLoading: true });
      try {
        const status = await apiClient.get<S>(statusPath);
        set({ status: { ...status, loggedIn: status?.loggedIn === true }, isLoading: false, error: null });
        if (status?.loggedIn === true) get().stopPolling();
      } catch (error) {
        set({ isLoading: false, error: messageOf(error) });
      }
    },

    login: async () => {
      set({ error: null });
      try {
        const serverPort = serverPortOf(getBaseUrl());
        const result = await apiClient.post<{ authorizeUrl?: unknown }>(`${statusPath}/start`, {
          serverPort,
        });
        if (typeof result?.authorizeUrl !== 'string' || result.authorizeUrl === '') {
          throw new Error('The server did not return an authorization URL.');
        }
        return result.authorizeUrl;
      } catch (error) {
        set({ error: messageOf(error) });
        throw error;
      }
    },

    logout: async () => {
      get().stopPolling();
      try {
        await apiClient.delete(statusPath);
        set({ status: { loggedIn: false } as S, error: null });
      } catch (error) {
        set({ error: messageOf(error) });
        throw error;
      }
    },

    startPolling: () => {
      get().stopPolling();
      set({ isPolling: true });
      timer = setInterval(() => void get().fetchStatus(), SIGN_IN_POLL_MS);
    },

    stopPolling: () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
      if (get().isPolling) set({ isPolling: false });
    },

    setError: (error) => set({ error }),
  }));
}

export type SignInStore<S extends { loggedIn: boolean }> = UseBoundStore<StoreApi<SignInState<S>>>;

export const useVendorSignInStore: SignInStore<VendorSignInStatus> =
  createSignInStore<VendorSignInStatus>('/api/tavlo-oauth');
export const useChatgptSignInStore: SignInStore<ChatgptSignInStatus> =
  createSignInStore<ChatgptSignInStatus>('/api/tavlo-openai-oauth');
