// The references each session will send with its next message.
import { create } from 'zustand';
import { addReference, type ContextReference } from './references';

interface ReferenceState {
  bySession: Record<string, ContextReference[]>;
}

export const useReferenceStore = create<ReferenceState>(() => ({ bySession: {} }));

const NONE: ContextReference[] = [];

export function useSessionReferences(sessionId: string): ContextReference[] {
  return useReferenceStore((store) => store.bySession[sessionId] ?? NONE);
}

export function sessionReferences(sessionId: string): ContextReference[] {
  return useReferenceStore.getState().bySession[sessionId] ?? NONE;
}

function setFor(sessionId: string, change: (list: ContextReference[]) => ContextReference[]): void {
  useReferenceStore.setState((store) => ({
    bySession: { ...store.bySession, [sessionId]: change(store.bySession[sessionId] ?? NONE) },
  }));
}

export function addSessionReference(sessionId: string, reference: ContextReference): void {
  setFor(sessionId, (list) => addReference(list, reference));
}

export function removeSessionReference(sessionId: string, id: string): void {
  setFor(sessionId, (list) => list.filter((reference) => reference.id !== id));
}

export function clearSessionReferences(sessionId: string): void {
  setFor(sessionId, () => NONE);
}

let referenceCounter = 0;

export function newReferenceId(): string {
  referenceCounter += 1;
  return `ref-${Date.now()}-${referenceCounter}`;
}
