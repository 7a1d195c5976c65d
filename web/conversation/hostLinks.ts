// What the conversation layer needs from the session list and the teams view. Those modules fill it
// in when they load, so this layer does not depend on them.
import { create } from 'zustand';
import type { Attachment, Frame } from './types';

/** What the chat view shows about a session, published by the session list. */
export interface SessionFacts {
  title?: string;
  messageCount?: number;
  modifiedAt?: string;
  workDir?: string | null;
  projectRoot?: string | null;
  projectPath?: string;
  workDirExists?: boolean;
  /** Name of the cloud project the session belongs to, when known. */
  projectName?: string;
}

export const useSessionFactsStore = create<{ facts: Record<string, SessionFacts> }>(() => ({ facts: {} }));

export function publishSessionFacts(facts: Record<string, SessionFacts>): void {
  useSessionFactsStore.setState({ facts });
}

export function sessionFacts(sessionId: string): SessionFacts | undefined {
  return useSessionFactsStore.getState().facts[sessionId];
}

interface ConversationHost {
  /** Local title change in the session list (the server titles sessions on its own). */
  setSessionTitle: (sessionId: string, title: string) => void;
  isTeamMember: (sessionId: string) => boolean;
  deliverTeamMessage: (sessionId: string, content: string, attachments: Attachment[]) => Promise<void>;
  forwardTeamFrame: (sessionId: string, frame: Frame) => void;
}

const host: ConversationHost = {
  setSessionTitle: (sessionId, title) => {
    const current = useSessionFactsStore.getState().facts;
    if (current[sessionId])
      publishSessionFacts({ ...current, [sessionId]: { ...current[sessionId], title } });
  },
  isTeamMember: () => false,
  deliverTeamMessage: () => Promise.reject(new Error('team messages are not available')),
  forwardTeamFrame: () => {},
};

export function registerConversationHost(links: Partial<ConversationHost>): void {
  Object.assign(host, links);
}

export function conversationHost(): Readonly<ConversationHost> {
  return host;
}
