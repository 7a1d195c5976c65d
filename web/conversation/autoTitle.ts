// A session's first title, derived from the first message the user sends.

export const PLACEHOLDER_TITLES = ['', 'New Session', 'Untitled Session'];
const MAX_TITLE_LENGTH = 50;

export function isPlaceholderTitle(title: string | null | undefined): boolean {
  return PLACEHOLDER_TITLES.includes((title ?? '').trim());
}

function tagText(text: string, tag: string): string | undefined {
  const match = new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`).exec(text);
  return match?.[1];
}

export function deriveSessionTitle(text: string): string {
  let source: string;
  const command = tagText(text, 'command-name');
  if (command !== undefined) {
    source = `${command} ${tagText(text, 'command-args') ?? ''}`;
  } else {
    source = text.replace(/<([\w-]+)(?:\s[^>]*)?>[\s\S]*?<\/\1>/g, ' ');
  }
  let title = source.replace(/\s+/g, ' ').trim();
  const sentenceEnd = /[.!?。！？](?=\s)/.exec(title);
  if (sentenceEnd) title = title.slice(0, sentenceEnd.index + 1);
  if (title.length > MAX_TITLE_LENGTH) title = `${title.slice(0, MAX_TITLE_LENGTH - 1)}…`;
  return title;
}
