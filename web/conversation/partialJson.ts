// Reading what is already known from a tool input that is still streaming in as raw JSON text.

const PREVIEW_FIELDS = ['file_path', 'filePath', 'path', 'command', 'pattern', 'url', 'query', 'description'];

/**
 * The value of a top-level-looking `"field": "…"` pair once its closing quote has arrived.
 * Escapes are decoded with JSON's own rules so a path with `\"` or `\\` comes out right.
 */
export function readCompleteStringField(partial: string, field: string): string | undefined {
  const pattern = new RegExp(`"${field}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)"`);
  const match = pattern.exec(partial);
  if (!match) return undefined;
  try {
    return JSON.parse(`"${match[1]}"`) as string;
  } catch {
    return undefined;
  }
}

/** The input shown while streaming: known fields kept, readable preview fields added. */
export function previewInput(input: Record<string, unknown>, partial: string): Record<string, unknown> {
  const next = { ...input };
  for (const field of PREVIEW_FIELDS) {
    const value = readCompleteStringField(partial, field);
    if (value !== undefined) next[field] = value;
  }
  return next;
}

/** A string field that may still be open: everything after its opening quote, decoded as far as possible. */
export function readOpenStringField(partial: string, field: string): string | undefined {
  const complete = readCompleteStringField(partial, field);
  if (complete !== undefined) return complete;
  const start = new RegExp(`"${field}"\\s*:\\s*"`).exec(partial);
  if (!start) return undefined;
  let raw = partial.slice(start.index + start[0].length);
  // Drop a dangling escape so the rest still decodes.
  const trailingBackslashes = /\\+$/.exec(raw)?.[0].length ?? 0;
  if (trailingBackslashes % 2 === 1) raw = raw.slice(0, -1);
  raw = raw.replace(/\\u[0-9a-fA-F]{0,3}$/, '');
  try {
    return JSON.parse(`"${raw}"`) as string;
  } catch {
    return raw;
  }
}
