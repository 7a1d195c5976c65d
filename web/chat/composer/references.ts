// Context references of a session: files mentioned with "@", code and chat selections. They travel
// with the next message as a text block the model reads and as file attachments.
import type { Attachment } from '../../conversation/types';

export type ReferenceKind = 'file' | 'code-comment' | 'code-selection' | 'chat-selection';

export interface ContextReference {
  id: string;
  kind: ReferenceKind;
  path: string;
  name: string;
  absolutePath?: string;
  isDirectory?: boolean;
  lineStart?: number;
  lineEnd?: number;
  note?: string;
  quote?: string;
  messageId?: string;
  sourceRole?: 'user' | 'assistant';
}

/** Two references are the same thing: files by kind and path, the rest by everything they point at. */
export function referenceIdentity(reference: ContextReference): string {
  if (reference.kind === 'file') return JSON.stringify([reference.kind, reference.path]);
  return JSON.stringify([
    reference.kind,
    reference.path,
    reference.messageId ?? null,
    reference.sourceRole ?? null,
    reference.lineStart ?? null,
    reference.lineEnd ?? null,
    reference.note ?? null,
    reference.quote ?? null,
  ]);
}

/** Adds a reference, replacing an earlier one with the same identity in its place. */
export function addReference(list: readonly ContextReference[], added: ContextReference): ContextReference[] {
  const identity = referenceIdentity(added);
  const index = list.findIndex((reference) => referenceIdentity(reference) === identity);
  if (index < 0) return [...list, added];
  const next = [...list];
  next[index] = added;
  return next;
}

const LANGUAGE_BY_EXTENSION: Record<string, string> = {
  js: 'javascript',
  jsx: 'jsx',
  ts: 'typescript',
  tsx: 'tsx',
  md: 'markdown',
  py: 'python',
  rb: 'ruby',
  rs: 'rust',
  sh: 'bash',
  yml: 'yaml',
};

export function fenceLanguage(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return '';
  const extension = name.slice(dot + 1).toLowerCase();
  return LANGUAGE_BY_EXTENSION[extension] ?? extension;
}

/** Fences a quote with three back-ticks, or one more than its longest run of back-ticks. */
export function fenceQuote(quote: string, language: string): string {
  const longest = Math.max(0, ...[...quote.matchAll(/`+/g)].map((run) => run[0].length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}${language}\n${quote}\n${fence}`;
}

function carriesContext(reference: ContextReference): boolean {
  return (
    reference.lineStart !== undefined ||
    reference.lineEnd !== undefined ||
    !!reference.note ||
    !!reference.quote ||
    reference.kind === 'code-comment' ||
    reference.kind === 'code-selection'
  );
}

function workspaceLabel(reference: ContextReference): string {
  let label = `@"${reference.path}"`;
  if (reference.lineStart !== undefined) label += `:L${reference.lineStart}`;
  if (reference.lineEnd !== undefined && reference.lineEnd !== reference.lineStart)
    label += `-L${reference.lineEnd}`;
  return `${label}:`;
}

/** The text block placed before the typed message; empty when no reference needs one. */
export function buildReferenceBlock(references: readonly ContextReference[]): string {
  const workspace = references.filter((reference) => reference.kind !== 'chat-selection' && carriesContext(reference));
  const chat = references.filter((reference) => reference.kind === 'chat-selection' && !!reference.quote);
  const parts: string[] = [];
  if (workspace.length > 0) {
    const entries = workspace.map((reference) => {
      const lines = [workspaceLabel(reference)];
      if (reference.note) lines.push(`Comment: ${reference.note}`);
      if (reference.quote) lines.push(fenceQuote(reference.quote, fenceLanguage(reference.path)));
      return lines.join('\n');
    });
    parts.push(['Referenced workspace context:', ...entries].join('\n'));
  }
  if (chat.length > 0) {
    const entries = chat.map(
      (reference) =>
        `${reference.sourceRole === 'user' ? 'User message' : 'Assistant message'}:\n${fenceQuote(reference.quote ?? '', '')}`,
    );
    parts.push(['Referenced chat context:', ...entries].join('\n'));
  }
  return parts.join('\n');
}

/** Every reference that is not a chat selection travels as a file attachment too. */
export function referenceAttachments(references: readonly ContextReference[]): Attachment[] {
  return references
    .filter((reference) => reference.kind !== 'chat-selection')
    .map((reference) => ({
      type: 'file',
      name: reference.name,
      path: reference.absolutePath ?? reference.path,
      ...(reference.isDirectory !== undefined ? { isDirectory: reference.isDirectory } : {}),
      ...(reference.lineStart !== undefined ? { lineStart: reference.lineStart } : {}),
      ...(reference.lineEnd !== undefined ? { lineEnd: reference.lineEnd } : {}),
      ...(reference.note ? { note: reference.note } : {}),
      ...(reference.quote ? { quote: reference.quote } : {}),
    }));
}
