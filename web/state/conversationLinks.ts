// Seams the conversation layer fills in when it loads, so the foundation (notification clicks,
// tab restore, shortcuts) can route to conversations without depending on the socket or list modules.

type SessionAction = (sessionId: string) => void | Promise<void>;

interface ConversationLinks {
  connect: SessionAction;
  lookupTitle: (sessionId: string) => string | undefined;
  clearActiveSession: () => void;
  /** Stops the active conversation when it is not idle. */
  stopActive: () => void;
}

const links: ConversationLinks = {
  connect: () => {},
  lookupTitle: () => undefined,
  clearActiveSession: () => {},
  stopActive: () => {},
};

export function registerConversationLinks(next: Partial<ConversationLinks>): void {
  Object.assign(links, next);
}

export async function connectConversation(sessionId: string): Promise<void> {
  await links.connect(sessionId);
}

export function lookupSessionTitle(sessionId: string): string | undefined {
  return links.lookupTitle(sessionId);
}

export function clearActiveSession(): void {
  links.clearActiveSession();
}

export function stopActiveConversation(): void {
  links.stopActive();
}
