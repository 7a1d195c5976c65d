// Loading the inspector's answer: the first load on opening, the context analysis once per session
// when the Context tab is shown. Answers for an older session or panel are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  fetchInspection,
  fetchInspectionContext,
  InspectionUnavailableError,
  INSPECTOR_CONTEXT_TIMEOUT_MS,
  type Inspection,
} from './inspection';

export interface InspectionState {
  answer: Inspection | null;
  /** A dictionary key (unavailable answer) or a server message. */
  error: { key?: string; text?: string } | null;
  contextLoading: boolean;
  contextError: string | null;
}

const EMPTY: InspectionState = { answer: null, error: null, contextLoading: false, contextError: null };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useInspection(sessionId: string | null, opening: number) {
  const [state, setState] = useState<InspectionState>(EMPTY);
  const generation = useRef(0);
  const contextRequestedFor = useRef<string | null>(null);

  useEffect(() => {
    const mine = ++generation.current;
    contextRequestedFor.current = null;
    setState(EMPTY);
    if (!sessionId) return;
    fetchInspection(sessionId)
      .then((answer) => mine === generation.current && setState((s) => ({ ...s, answer })))
      .catch((error: unknown) => {
        if (mine !== generation.current) return;
        setState((s) => ({
          ...s,
          error: error instanceof InspectionUnavailableError ? { key: error.message } : { text: messageOf(error) },
        }));
      });
  }, [sessionId, opening]);

  const loadContext = useCallback(() => {
    if (!sessionId || !state.answer || state.answer.context) return;
    if (contextRequestedFor.current === sessionId) return;
    contextRequestedFor.current = sessionId;
    const mine = generation.current;
    setState((s) => ({ ...s, contextLoading: true }));
    fetchInspectionContext(sessionId, INSPECTOR_CONTEXT_TIMEOUT_MS)
      .then((partial) => {
        if (mine !== generation.current) return;
        setState((s) => ({
          ...s,
          contextLoading: false,
          contextError: partial.errors?.context ?? null,
          answer: s.answer
            ? {
                ...s.answer,
                ...(partial.context ? { context: partial.context } : {}),
                errors: { ...s.answer.errors, ...partial.errors },
              }
            : s.answer,
        }));
      })
      .catch((error: unknown) => {
        if (mine === generation.current) setState((s) => ({ ...s, contextLoading: false, contextError: messageOf(error) }));
      });
  }, [sessionId, state.answer]);

  return { ...state, loadContext };
}
