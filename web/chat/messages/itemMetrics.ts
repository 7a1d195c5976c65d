// Cheap facts about a render item that need no layout: a signature that changes when what it shows
// changes, its weight in characters, and an estimated height for items not rendered yet.
import type { ToolResultMessage, ToolUseMessage, UIMessage } from '../../conversation/types';
import type { RenderItem, RenderModel } from './renderItems';

const WEIGHT_LIMIT = 120_000;

/** Characters of a nested value, looking two levels deep at the first 12 list entries and 24 fields. */
export function weightOf(value: unknown, depth = 0): number {
  if (typeof value === 'string') return value.length;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value).length;
  if (!value || typeof value !== 'object' || depth >= 2) return 0;
  let total = 0;
  const entries = Array.isArray(value) ? value.slice(0, 12) : Object.values(value).slice(0, 24);
  for (const entry of entries) {
    total += weightOf(entry, depth + 1);
    if (total >= WEIGHT_LIMIT) return WEIGHT_LIMIT;
  }
  return total;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Lines of a text without reading all of a huge one: breaks in the first 12000 characters, scaled. */
function estimatedLines(text: string): number {
  const sample = text.slice(0, 12_000);
  let breaks = 0;
  for (let index = 0; index < sample.length && breaks < 900; index += 1)
    if (sample.charCodeAt(index) === 10) breaks += 1;
  const scaled = sample.length > 0 ? Math.round(((breaks + 1) * text.length) / sample.length) : 1;
  return Math.max(scaled, Math.ceil(text.length / 76));
}

function textHeight(text: string, base: number): number {
  return clamp(base + estimatedLines(text) * 22, 48, 24_000);
}

function callWeight(call: ToolUseMessage, results: Map<string, ToolResultMessage>): number {
  return Math.min(WEIGHT_LIMIT, weightOf(call.input) + weightOf(results.get(call.toolUseId)?.content));
}

function messageHeight(message: UIMessage, model: RenderModel): number {
  switch (message.type) {
    case 'user_text':
      return textHeight(message.content, message.attachments?.length ? 140 : 74);
    case 'assistant_text':
      return textHeight(message.content, 96);
    case 'thinking':
      return textHeight(message.content, 88);
    case 'tool_use':
      return clamp(92 + Math.ceil(callWeight(message, model.resultsByToolUse) / 120) * 18, 72, 2200);
    case 'tool_result':
      return clamp(88 + Math.ceil(weightOf(message.content) / 120) * 18, 64, 2200);
    case 'compact_summary':
      return message.summary ? clamp(92 + Math.ceil(message.summary.length / 90) * 20, 80, 1800) : 70;
    case 'error':
      return 64;
    default:
      return 110;
  }
}

export function estimateHeight(item: RenderItem, model: RenderModel): number {
  if (item.kind === 'message') return messageHeight(item.message, model);
  const weight = item.toolCalls.reduce((sum, call) => sum + callWeight(call, model.resultsByToolUse), 0);
  return clamp(92 + item.toolCalls.length * 78 + Math.ceil(weight / 140) * 16, 88, 2600);
}

export function contentWeight(item: RenderItem, model: RenderModel): number {
  if (item.kind === 'tool_group') {
    return item.toolCalls.reduce((sum, call) => sum + callWeight(call, model.resultsByToolUse), 0);
  }
  const message = item.message;
  switch (message.type) {
    case 'user_text':
    case 'assistant_text':
    case 'thinking':
      return message.content.length;
    case 'tool_use':
      return callWeight(message, model.resultsByToolUse);
    case 'tool_result':
      return weightOf(message.content);
    default:
      return 0;
  }
}

function callSignature(call: ToolUseMessage, model: RenderModel): string {
  const result = model.resultsByToolUse.get(call.toolUseId);
  const children = model.childrenByParent.get(call.toolUseId) ?? [];
  const childPart = children.map((child) => callSignature(child, model)).join(',');
  return [
    call.toolUseId,
    call.toolName,
    call.isPending ? 'p' : '',
    call.partialInput?.length ?? 0,
    weightOf(call.input),
    result ? `${result.isError ? 'e' : 'r'}${weightOf(result.content)}` : '-',
    `[${childPart}]`,
  ].join(':');
}

/** Changes exactly when the item's visible content changes. */
export function itemSignature(item: RenderItem, model: RenderModel): string {
  if (item.kind === 'tool_group')
    return `g|${item.toolCalls.map((call) => callSignature(call, model)).join('|')}`;
  const message = item.message;
  switch (message.type) {
    case 'user_text':
      return `u|${message.id}|${message.content.length}|${message.attachments?.length ?? 0}|${message.pending ? 1 : 0}`;
    case 'assistant_text':
    case 'thinking':
      return `${message.type}|${message.id}|${message.content.length}`;
    case 'tool_use':
      return `t|${callSignature(message, model)}`;
    default:
      return `${message.type}|${message.id}|${weightOf(message)}`;
  }
}
