// Requests from elsewhere in the page to put something into a session's composer (a quote to ask
// about, a file to mention): text to insert at the caret and a reference to attach. They come
// through the conversation store with loose fields, so only well-formed parts are taken.
import type { ComposerInsertion } from '../../conversation/types';
import { newReferenceId } from './referenceStore';
import type { ContextReference, ReferenceKind } from './references';

export interface InsertionRequest {
  text: string;
  reference: ContextReference | null;
}

const KINDS: readonly ReferenceKind[] = ['file', 'code-comment', 'code-selection', 'chat-selection'];

type Fields = Record<string, unknown>;

const text = (fields: Fields, key: string) =>
  typeof fields[key] === 'string' ? (fields[key] as string) : undefined;
const line = (fields: Fields, key: string) =>
  Number.isInteger(fields[key]) && (fields[key] as number) > 0 ? (fields[key] as number) : undefined;

function readReference(value: unknown): ContextReference | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const fields = value as Fields;
  const kind = KINDS.find((known) => known === fields.kind);
  const path = text(fields, 'path');
  const name = text(fields, 'name');
  if (!kind || path === undefined || !name) return null;
  const role =
    fields.sourceRole === 'user' || fields.sourceRole === 'assistant' ? fields.sourceRole : undefined;
  const optional: Partial<ContextReference> = {
    absolutePath: text(fields, 'absolutePath'),
    isDirectory: typeof fields.isDirectory === 'boolean' ? fields.isDirectory : undefined,
    lineStart: line(fields, 'lineStart'),
    lineEnd: line(fields, 'lineEnd'),
    note: text(fields, 'note'),
    quote: text(fields, 'quote'),
    messageId: text(fields, 'messageId'),
    sourceRole: role,
  };
  const present = Object.entries(optional).filter(([, field]) => field !== undefined);
  return { id: text(fields, 'id') || newReferenceId(), kind, path, name, ...Object.fromEntries(present) };
}

export function readInsertion(insertion: ComposerInsertion): InsertionRequest {
  return { text: text(insertion, 'text') ?? '', reference: readReference(insertion.reference) };
}
