// Reading the summary out of the text the agent continues from after compacting its context.

export const CONTINUATION_PREAMBLE =
  'This session is being continued from a previous conversation that ran out of context. The summary below covers the earlier portion of the conversation.';

const TRAILERS = [
  '\n\nIf you need specific details from before compaction',
  '\n\nContinue the conversation from where it left off',
  '\nContinue the conversation from where it left off',
];

/** The summary inside a continuation text, or null when the text is not one. */
export function extractCompactSummary(text: string): string | null {
  if (!text.startsWith(CONTINUATION_PREAMBLE)) return null;
  let rest = text.slice(CONTINUATION_PREAMBLE.length);
  let cut = rest.length;
  for (const trailer of TRAILERS) {
    const at = rest.indexOf(trailer);
    if (at >= 0 && at < cut) cut = at;
  }
  rest = rest.slice(0, cut);
  return rest.trim();
}

export function readCompactNumbers(data: unknown): {
  trigger?: string;
  preTokens?: number;
  messagesSummarized?: number;
} {
  if (!data || typeof data !== 'object') return {};
  const raw = data as Record<string, unknown>;
  const num = (...names: string[]) => {
    for (const name of names) if (typeof raw[name] === 'number') return raw[name] as number;
    return undefined;
  };
  return {
    trigger: typeof raw.trigger === 'string' ? raw.trigger : undefined,
    preTokens: num('preTokens', 'pre_tokens'),
    messagesSummarized: num('messagesSummarized', 'messages_summarized'),
  };
}
