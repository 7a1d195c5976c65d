// Turning the stored transcript (GET /api/sessions/{id}/messages) into UI messages. Every stored
// message is converted on its own, so one that cannot be read never hides the others.
import { CONTINUATION_PREAMBLE, extractCompactSummary } from './compaction';
import type { Attachment, GoalFields, UIMessage } from './types';

export interface TranscriptMessage {
  id?: unknown;
  type?: unknown;
  subtype?: unknown;
  content?: unknown;
  timestamp?: unknown;
  model?: unknown;
  parentToolUseId?: unknown;
  toolUseResult?: unknown;
  [field: string]: unknown;
}

type Block = Record<string, unknown>;

const TASK_NOTIFICATION = /^\s*<task-notification>[\s\S]*<\/task-notification>\s*$/;
const TEAMMATE_MESSAGE = /<teammate-message\b[\s\S]*?<\/teammate-message>/g;
const PATH_TOKEN = /^@"([^"]+)"\s*/;

export function toEpochMs(value: unknown, fallback: number): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    if (!Number.isNaN(parsed)) return parsed;
  }
  return fallback;
}

function blocksOf(content: unknown): Block[] | null {
  if (!Array.isArray(content)) return null;
  return content.filter(
    (block): block is Block => !!block && typeof block === 'object' && !Array.isArray(block),
  );
}

function blockText(block: Block): string | null {
  return block.type === 'text' && typeof block.text === 'string' ? block.text : null;
}

/** Text of a message whose content is a text, or a list made only of text blocks. */
function plainText(content: unknown): string | null {
  if (typeof content === 'string') return content;
  const blocks = blocksOf(content);
  if (!blocks || blocks.length === 0) return null;
  const texts = blocks.map(blockText);
  return texts.every((text) => text !== null) ? texts.join('\n') : null;
}

function isTaskNotificationOnly(content: unknown): boolean {
  if (typeof content === 'string') return TASK_NOTIFICATION.test(content);
  const blocks = blocksOf(content);
  if (!blocks || blocks.length === 0) return false;
  return blocks.every((block) => {
    const text = blockText(block);
    return text !== null && TASK_NOTIFICATION.test(text);
  });
}

function tagText(text: string, tag: string): string | undefined {
  return new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`).exec(text)?.[1];
}

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** The `@"path"` tokens the composer puts before the text become file attachments again. */
export function splitPathTokens(text: string): { attachments: Attachment[]; rest: string } {
  const attachments: Attachment[] = [];
  let rest = text;
  for (let match = PATH_TOKEN.exec(rest); match; match = PATH_TOKEN.exec(rest)) {
    attachments.push({ type: 'file', name: lastSegment(match[1]), path: match[1] });
    rest = rest.slice(match[0].length);
  }
  return { attachments, rest };
}

/** What a goal command printed, as a goal event; null when it says nothing about goals. */
export function goalEventFromOutput(output: string, afterGoalCommand: boolean): GoalFields | null {
  const text = output.trim();
  if (text === 'Goal cleared.' || text.startsWith('Goal cleared:'))
    return { action: 'cleared', message: text };
  if (text === 'Goal marked complete.') return { action: 'completed', status: 'complete', message: text };
  if (text === 'No active goal.') return { action: 'message', message: text };
  if (text.startsWith('Goal set:')) {
    return { action: 'created', status: 'active', objective: text.slice('Goal set:'.length).trim() };
  }
  return afterGoalCommand ? { action: 'message', message: text } : null;
}

function imageAttachment(block: Block): Attachment {
  const source = (block.source ?? {}) as Block;
  const mimeType = [source.mimeType, source.media_type, block.mimeType, block.media_type].find(
    (value) => typeof value === 'string',
  ) as string | undefined;
  return {
    type: 'image',
    name: typeof block.name === 'string' ? block.name : 'image',
    data: typeof source.data === 'string' ? source.data : undefined,
    mimeType,
  };
}

function fileAttachment(block: Block): Attachment {
  const source = (block.source ?? {}) as Block;
  return {
    type: 'file',
    name: typeof block.name === 'string' ? block.name : 'file',
    path: typeof block.path === 'string' ? block.path : undefined,
    data: typeof source.data === 'string' ? source.data : undefined,
    mimeType: typeof source.mimeType === 'string' ? source.mimeType : undefined,
  };
}

class Converter {
  readonly out: UIMessage[] = [];
  private lastCommand: string | null = null;
  private skippingNotifications = false;

  convert(message: TranscriptMessage, index: number): void {
    const type = message.type;
    const id = typeof message.id === 'string' && message.id !== '' ? message.id : `transcript-${index}`;
    const timestamp = toEpochMs(message.timestamp, index);
    if (type === 'user' && isTaskNotificationOnly(message.content)) {
      this.skippingNotifications = true;
      return;
    }
    if (type === 'user') this.skippingNotifications = false;
    if (this.skippingNotifications) return;

    switch (type) {
      case 'system':
        this.system(message, id, timestamp);
        break;
      case 'user':
      case 'tool_result':
        this.user(message, id, timestamp);
        break;
      case 'assistant':
      case 'tool_use':
        this.assistant(message, id, timestamp);
        break;
      default:
        break; // Unknown kinds are left out; everything around them still shows.
    }
  }

  private system(message: TranscriptMessage, id: string, timestamp: number): void {
    if (message.subtype === 'memory_saved') {
      const raw = (message.data ?? message) as Block;
      const paths = Array.isArray(raw.writtenPaths) ? raw.writtenPaths : [];
      const files = paths
        .filter((path): path is string => typeof path === 'string' && path.trim() !== '')
        .map((path) => ({ path, action: 'saved' as const }));
      if (files.length > 0) this.out.push({ id, type: 'memory_event', event: 'saved', files, timestamp });
      return;
    }
    const text = plainText(message.content);
    if (text === null) return;
    const trimmed = text.trim();
    if (trimmed === 'Conversation compacted' || trimmed === 'Context compacted') {
      this.out.push({
        id,
        type: 'compact_summary',
        title: 'Context compacted',
        phase: 'complete',
        timestamp,
      });
      return;
    }
    const command = tagText(text, 'command-name');
    if (command !== undefined) {
      const name = command.trim().replace(/^\//, '');
      this.lastCommand = name;
      if (name === 'goal') {
        const args = (tagText(text, 'command-args') ?? '').trim();
        const content = args ? `/${name} ${args}` : `/${name}`;
        this.out.push({ id, type: 'user_text', content, transcriptMessageId: id, timestamp });
      }
      return;
    }
    const output = tagText(text, 'local-command-stdout') ?? tagText(text, 'local-command-stderr');
    if (output !== undefined) {
      const goal = goalEventFromOutput(output, this.lastCommand === 'goal');
      if (goal) this.out.push({ id, type: 'goal_event', timestamp, ...goal });
    }
  }

  private user(message: TranscriptMessage, id: string, timestamp: number): void {
    const content = message.content;
    if (typeof content === 'string') {
      this.userText(content, [], id, timestamp);
      return;
    }
    const blocks = blocksOf(content);
    if (!blocks) return;
    const texts: string[] = [];
    const attachments: Attachment[] = [];
    blocks.forEach((block, position) => {
      if (block.type === 'tool_result') {
        const toolUseId = typeof block.tool_use_id === 'string' ? block.tool_use_id : '';
        const structured = message.toolUseResult as Block | undefined;
        const isQuestionResult =
          !!structured &&
          typeof structured === 'object' &&
          'questions' in structured &&
          'answers' in structured;
        this.out.push({
          id: `${id}:${position}`,
          type: 'tool_result',
          toolUseId,
          content: isQuestionResult ? structured : block.content,
          isError: block.is_error === true,
          parentToolUseId: typeof message.parentToolUseId === 'string' ? message.parentToolUseId : undefined,
          timestamp,
        });
      } else if (block.type === 'text' && typeof block.text === 'string') {
        texts.push(block.text);
      } else if (block.type === 'image') {
        attachments.push(imageAttachment(block));
      } else if (block.type === 'file') {
        attachments.push(fileAttachment(block));
      }
    });
    if (texts.length > 0 || attachments.length > 0)
      this.userText(texts.join('\n'), attachments, id, timestamp);
  }

  private userText(text: string, blockAttachments: Attachment[], id: string, timestamp: number): void {
    const stdout = tagText(text, 'local-command-stdout');
    if (text.trim() === 'Compacted' || stdout?.trim() === 'Compacted') return;
    if (text.startsWith(CONTINUATION_PREAMBLE)) {
      const summary = extractCompactSummary(text) ?? '';
      this.out.push({
        id,
        type: 'compact_summary',
        title: 'Context compacted',
        phase: 'complete',
        summary,
        timestamp,
      });
      return;
    }
    const withoutTeammates = text.replace(TEAMMATE_MESSAGE, '');
    if (withoutTeammates.trim() === '' && blockAttachments.length === 0) return;
    const { attachments, rest } = splitPathTokens(withoutTeammates.trim());
    const all = [...attachments, ...blockAttachments];
    this.out.push({
      id,
      type: 'user_text',
      content: rest,
      modelContent: text,
      attachments: all.length > 0 ? all : undefined,
      transcriptMessageId: id,
      timestamp,
    });
  }

  private assistant(message: TranscriptMessage, id: string, timestamp: number): void {
    const model = typeof message.model === 'string' ? message.model : undefined;
    const parentToolUseId = typeof message.parentToolUseId === 'string' ? message.parentToolUseId : undefined;
    if (typeof message.content === 'string') {
      this.out.push({
        id,
        type: 'assistant_text',
        content: message.content,
        model,
        transcriptMessageId: id,
        timestamp,
      });
      return;
    }
    const blocks = blocksOf(message.content);
    if (!blocks) return;
    let pendingText: string[] = [];
    let firstTextPosition = 0;
    const flushText = () => {
      if (pendingText.length === 0) return;
      this.out.push({
        id: firstTextPosition === 0 ? id : `${id}:${firstTextPosition}`,
        type: 'assistant_text',
        content: pendingText.join(''),
        model,
        transcriptMessageId: id,
        timestamp,
      });
      pendingText = [];
    };
    blocks.forEach((block, position) => {
      if (block.type === 'text' && typeof block.text === 'string') {
        if (pendingText.length === 0) firstTextPosition = position;
        pendingText.push(block.text);
        return;
      }
      flushText();
      if (block.type === 'thinking') {
        const thought =
          typeof block.thinking === 'string'
            ? block.thinking
            : typeof block.text === 'string'
              ? block.text
              : '';
        if (thought)
          this.out.push({ id: `${id}:${position}`, type: 'thinking', content: thought, timestamp });
      } else if (block.type === 'tool_use') {
        const input =
          block.input && typeof block.input === 'object' ? (block.input as Record<string, unknown>) : {};
        this.out.push({
          id: `${id}:${position}`,
          type: 'tool_use',
          toolName: typeof block.name === 'string' ? block.name : 'unknown',
          toolUseId: typeof block.id === 'string' ? block.id : `${id}:${position}`,
          input,
          parentToolUseId,
          isPending: false,
          timestamp,
        });
      }
    });
    flushText();
  }
}

export function convertTranscript(messages: unknown): UIMessage[] {
  if (!Array.isArray(messages)) return [];
  const converter = new Converter();
  messages.forEach((message, index) => {
    if (!message || typeof message !== 'object') return;
    try {
      converter.convert(message as TranscriptMessage, index);
    } catch {
      // A stored message of an unexpected shape is skipped.
    }
  });
  return converter.out;
}
