// The words on tool cards and group summaries, computed from a call and its result.
import type { Translate } from '../../i18n';
import type { ToolResultMessage, ToolUseMessage } from '../../conversation/types';

const ICONS: Record<string, string> = {
  Bash: 'terminal',
  Read: 'description',
  Write: 'edit_document',
  Edit: 'edit_note',
  Glob: 'search',
  Grep: 'find_in_page',
  Agent: 'smart_toy',
  WebSearch: 'travel_explore',
  WebFetch: 'cloud_download',
  NotebookEdit: 'note',
  Skill: 'auto_awesome',
};

export function toolIcon(toolName: string): string {
  return ICONS[toolName] ?? 'build';
}

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** Positions where old and new differ, line by line up to the longer text. */
export function changedLineCount(oldText: string, newText: string): number {
  const before = oldText.split('\n');
  const after = newText.split('\n');
  let changed = 0;
  for (let index = 0; index < Math.max(before.length, after.length); index += 1) {
    if (before[index] !== after[index]) changed += 1;
  }
  return changed;
}

export function toolHeaderDetail(call: ToolUseMessage, t: Translate): string {
  const filePath = text(call.input.file_path);
  if (filePath) return lastSegment(filePath);
  const input = call.input;
  switch (call.toolName) {
    case 'Bash':
      return text(input.command) ?? '';
    case 'Read':
      return t('chat.tool.readContents');
    case 'Write': {
      const content = text(input.content);
      return content !== undefined
        ? t('chat.tool.linesCreated', { count: content.split('\n').length })
        : t('chat.tool.createFile');
    }
    case 'Edit': {
      const oldText = text(input.old_string);
      const newText = text(input.new_string);
      return oldText !== undefined && newText !== undefined
        ? t('chat.tool.linesChanged', { count: changedLineCount(oldText, newText) })
        : t('chat.tool.updateFile');
    }
    case 'Glob':
    case 'Grep':
      return text(input.pattern) ?? '';
    case 'Agent':
      return text(input.description) ?? '';
    default:
      return '';
  }
}

/** A tool result's content as one text: text blocks joined by line breaks, objects as JSON. */
export function resultText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content
      .map((block) => {
        if (typeof block === 'string') return block;
        if (block && typeof block === 'object' && typeof (block as { text?: unknown }).text === 'string') {
          return (block as { text: string }).text;
        }
        return '';
      })
      .filter((piece) => piece !== '')
      .join('\n');
  }
  if (content === undefined || content === null) return '';
  try {
    return JSON.stringify(content, null, 2);
  } catch {
    return String(content);
  }
}

// Terminal colour and cursor codes: ESC [ … final byte.
const ANSI = new RegExp(`${String.fromCharCode(27)}\\[[0-9;?]*[ -/]*[@-~]`, 'g');

function cut(value: string, limit: number): string {
  return value.length > limit ? `${value.slice(0, limit)}…` : value;
}

export type ToolStatus =
  { kind: 'pending'; label: string } | { kind: 'error'; label: string } | { kind: 'done'; label: string };

export function toolStatus(
  call: ToolUseMessage,
  result: ToolResultMessage | undefined,
  t: Translate,
): ToolStatus {
  if (!result) {
    if (call.toolName === 'Write') return { kind: 'pending', label: t('chat.tool.generating') };
    if (call.toolName === 'Edit' || call.toolName === 'MultiEdit')
      return { kind: 'pending', label: t('chat.tool.preparingEdit') };
    return { kind: 'pending', label: t('chat.tool.preparing') };
  }
  const output = resultText(result.content);
  if (result.isError) {
    const first = output
      .split('\n')
      .map((line) => line.replace(ANSI, '').replace(/\s+/g, ' ').trim())
      .find(Boolean);
    return { kind: 'error', label: first ? cut(first, 72) : 'ERROR' };
  }
  if (call.toolName === 'Bash') return { kind: 'done', label: '' };
  const lines = output.replace(/\n$/, '').split('\n');
  if (lines.length > 1) return { kind: 'done', label: t('chat.tool.linesOutput', { count: lines.length }) };
  return { kind: 'done', label: cut(output, 36) };
}

interface Phrase {
  one: string;
  many?: string;
}

const PHRASES: Record<string, Phrase> = {
  Read: { one: 'chat.group.readOne', many: 'chat.group.readMany' },
  Write: { one: 'chat.group.writeOne', many: 'chat.group.writeMany' },
  Edit: { one: 'chat.group.editOne', many: 'chat.group.editMany' },
  Bash: { one: 'chat.group.bashOne', many: 'chat.group.bashMany' },
  Glob: { one: 'chat.group.glob' },
  Grep: { one: 'chat.group.grepOne', many: 'chat.group.grepMany' },
  Agent: { one: 'chat.group.agentOne', many: 'chat.group.agentMany' },
  WebSearch: { one: 'chat.group.webSearch' },
  WebFetch: { one: 'chat.group.webFetchOne', many: 'chat.group.webFetchMany' },
};

/** "Read 2 files, edited a file": one phrase per tool, in order of first appearance. */
export function groupSummary(calls: ToolUseMessage[], t: Translate): string {
  const counts = new Map<string, number>();
  for (const call of calls) counts.set(call.toolName, (counts.get(call.toolName) ?? 0) + 1);
  return [...counts]
    .map(([name, count]) => {
      const phrase = PHRASES[name];
      if (!phrase) return `${name} (${count})`;
      return t(count === 1 || !phrase.many ? phrase.one : phrase.many, { count });
    })
    .join(', ');
}

/** Absolute image paths mentioned in a text, without duplicates. */
export function imagePathsIn(value: string): string[] {
  const pattern =
    /(?:^|[\s`'"(])((?:[A-Za-z]:[\\/]|\/)[^\s`'"()]*?\.(?:png|jpe?g|gif|webp|svg|bmp|avif|ico))(?=$|[\s`'"),.;:])/gi;
  const found: string[] = [];
  for (const match of value.matchAll(pattern)) if (!found.includes(match[1])) found.push(match[1]);
  return found;
}
