import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  duration?: number;
}

const DEFAULT_TOAST_MS = 4000;

interface UiState {
  sidebarOpen: boolean;
  pendingSettingsTab: string | null;
  settingsModalOpen: boolean;
  zelvoLoginModalOpen: boolean;
  pendingMemoryPath: string | null;
  activeModal: string | null;
  toasts: Toast[];

  toggleSidebar: () => void;
  setSidebarOpen: (open: boolean) => void;
  setPendingSettingsTab: (tab: string | null) => void;
  openSettings: (tab?: string) => void;
  closeSettings: () => void;
  setZelvoLoginModalOpen: (open: boolean) => void;
  setPendingMemoryPath: (path: string | null) => void;
  openModal: (id: string) => void;
  closeModal: () => void;
  addToast: (toast: Omit<Toast, 'id'>) => string;
  removeToast: (id: string) => void;
}

let toastCounter = 0;

export const useUiStore = create<UiState>((set, get) => ({
  sidebarOpen: true,
  pendingSettingsTab: null,
  settingsModalOpen: false,
  zelvoLoginModalOpen: false,
  pendingMemoryPath: null,
  activeModal: null,
  toasts: [],

  toggleSidebar: () => set((state) => ({ sidebarOpen: !state.sidebarOpen })),
  setSidebarOpen: (sidebarOpen) => set({ sidebarOpen }),
  setPendingSettingsTab: (pendingSettingsTab) => set({ pendingSettingsTab }),
  openSettings: (tab) =>
    set(
      tab === undefined ? { settingsModalOpen: true } : { settingsModalOpen: true, pendingSettingsTab: tab },
    ),
  closeSettings: () => set({ settingsModalOpen: false }),
  setZelvoLoginModalOpen: (zelvoLoginModalOpen) => set({ zelvoLoginModalOpen }),
  setPendingMemoryPath: (pendingMemoryPath) => set({ pendingMemoryPath }),
  openModal: (activeModal) => set({ activeModal }),
  closeModal: () => set({ activeModal: null }),
  addToast: (toast) => {
    toastCounter += 1;
    const id = `toast-${toastCounter}`;
    set((state) => ({ toasts: [...state.toasts, { ...toast, id }] }));
    const duration = toast.duration ?? DEFAULT_TOAST_MS;
    if (duration > 0) setTimeout(() => get().removeToast(id), duration);
    return id;
  },
  removeToast: (id) => set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) })),
}));

/** Shorthand for code outside React (stores, socket handlers). */
export function showToast(type: ToastType, message: string, duration?: number): string {
  return useUiStore.getState().addToast({ type, message, duration });
}
