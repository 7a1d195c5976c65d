// Which rendered item a turn's change card follows: the last item of that turn.
import type { UIMessage } from '../../conversation/types';
import type { RenderItem } from '../messages/renderItems';
import type { MatchedCheckpoint } from './turns';

function lastMessageIndex(item: RenderItem, indexById: Map<string, number>): number {
  if (item.kind === 'message') return indexById.get(item.message.id) ?? -1;
  return Math.max(-1, ...item.toolCalls.map((call) => indexById.get(call.id) ?? -1));
}

/** Render item id → the card shown right after it. */
export function placeChangeCards<Card extends MatchedCheckpoint>(
  items: readonly RenderItem[],
  messages: readonly UIMessage[],
  cards: readonly Card[],
): Map<string, Card> {
  const placed = new Map<string, Card>();
  if (cards.length === 0) return placed;
  const indexById = new Map(messages.map((message, index) => [message.id, index]));
  const positions = items.map((item) => lastMessageIndex(item, indexById));
  for (const card of cards) {
    let chosen: string | null = null;
    items.forEach((item, index) => {
      const position = positions[index];
      if (position >= card.turn.startIndex && position <= card.turn.endIndex) chosen = item.id;
    });
    if (chosen) placed.set(chosen, card);
  }
  return placed;
}
