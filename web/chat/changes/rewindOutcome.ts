// What the last rewind of a session left on disk that the user should know about. The change card
// that started the rewind disappears with its turn, so the outcome outlives it here until dismissed.
import { create } from 'zustand';

export interface RewindOutcome {
  /** Changed by the user after the agent: the rewind left them untouched. */
  kept: string[];
  /** Could not be put back. */
  failed: string[];
  workDir: string | null;
}

const useRewindOutcomes = create<Record<string, RewindOutcome | undefined>>(() => ({}));

export function recordRewindOutcome(sessionId: string, outcome: RewindOutcome): void {
  const worthShowing = outcome.kept.length > 0 || outcome.failed.length > 0;
  useRewindOutcomes.setState({ [sessionId]: worthShowing ? outcome : undefined });
}

export function dismissRewindOutcome(sessionId: string): void {
  useRewindOutcomes.setState({ [sessionId]: undefined });
}

export function useRewindOutcome(sessionId: string): RewindOutcome | undefined {
  return useRewindOutcomes((outcomes) => outcomes[sessionId]);
}
