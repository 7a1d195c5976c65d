// Which slash panel floats above a session's composer, if any.
import { create } from 'zustand';
import type { PanelCommand } from '../composer/slashCommands';

interface PanelState {
  bySession: Record<string, PanelCommand | undefined>;
  /** Counts openings, so re-opening the inspector with another command resets its tab. */
  openings: number;
}

export const usePanelStore = create<PanelState>(() => ({ bySession: {}, openings: 0 }));

export function openPanel(sessionId: string, panel: PanelCommand): void {
  usePanelStore.setState((store) => ({
    bySession: { ...store.bySession, [sessionId]: panel },
    openings: store.openings + 1,
  }));
}

export function closePanel(sessionId: string): void {
  usePanelStore.setState((store) => ({ bySession: { ...store.bySession, [sessionId]: undefined } }));
}

export function useOpenPanel(sessionId: string): PanelCommand | undefined {
  return usePanelStore((store) => store.bySession[sessionId]);
}
