import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { useConversationState } from '../useConversation';
import { ChangeCard } from '../changes/ChangeCard';
import { placeChangeCards } from '../changes/placement';
import { AddSelectionToChat } from './AddSelectionToChat';
import { conversationHost } from '../../conversation/hostLinks';
import { useTurnChanges, type ChangeCardModel } from '../changes/useTurnChanges';
import { ActivityLine } from './ActivityLine';
import { estimateHeight, contentWeight, itemSignature } from './itemMetrics';
import { RenderItemView, type ItemContext } from './MessageItem';
import { MessageAnnouncer } from './MessageAnnouncer';
import { buildRenderItems, type RenderItem } from './renderItems';
import { StreamingReply } from './TextMessages';
import { computeWindow, SessionMemory, shouldVirtualize, spacerChunks } from './virtualWindow';

const BOTTOM_SLACK_PX = 48;
const FOLLOW_RESIZE_PX = 2;

const measuredHeights = new SessionMemory<Map<string, number>>(16);
const savedScroll = new SessionMemory<{ scrollTop: number; wasAtBottom: boolean }>(100);

function heightsFor(sessionId: string): Map<string, number> {
  let heights = measuredHeights.get(sessionId);
  if (!heights) {
    heights = new Map();
    measuredHeights.set(sessionId, heights);
  }
  return heights;
}

function isAtBottom(element: HTMLElement): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK_PX;
}

/** One rendered item; re-renders only when its signature changes. */
const ItemRow = memo(
  function ItemRow({
    item,
    context,
    changeCard,
    observe,
  }: {
    item: RenderItem;
    signature: string;
    context: ItemContext;
    changeCard: ChangeCardModel | undefined;
    observe: (element: HTMLElement | null, id: string) => void;
  }) {
    return (
      <div className="message-row" data-item-id={item.id} ref={(element) => observe(element, item.id)}>
        <RenderItemView item={item} context={context} />
        {changeCard && <ChangeCard sessionId={context.sessionId} card={changeCard} />}
      </div>
    );
  },
  (previous, next) =>
    previous.signature === next.signature &&
    previous.context.sessionId === next.context.sessionId &&
    previous.context.streaming === next.context.streaming &&
    previous.context.activeThinkingId === next.context.activeThinkingId &&
    previous.context.pendingRequestId === next.context.pendingRequestId &&
    previous.context.forkAnchors === next.context.forkAnchors &&
    previous.changeCard === next.changeCard &&
    previous.context.agentTaskNotifications === next.context.agentTaskNotifications,
);

export function MessageList({ sessionId }: { sessionId: string }) {
  const t = useT();
  const state = useConversationState(sessionId);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const [showLatest, setShowLatest] = useState(false);
  const [viewport, setViewport] = useState({ scrollTop: 0, height: 800 });
  const [measureVersion, setMeasureVersion] = useState(0);
  const heights = heightsFor(sessionId);

  const model = useMemo(
    () => buildRenderItems(state.messages, state.pendingPermission?.toolUseId ?? null),
    [state.messages, state.pendingPermission],
  );
  const metrics = useMemo(
    () =>
      model.items.map((item) => ({
        signature: itemSignature(item, model),
        weight: contentWeight(item, model),
        estimate: estimateHeight(item, model),
      })),
    [model],
  );
  const virtual = shouldVirtualize(
    model.items.length,
    metrics.reduce((sum, metric) => sum + metric.weight, 0),
  );
  const busy = state.chatState !== 'idle';
  const changes = useTurnChanges(sessionId, state);

  const context: ItemContext = useMemo(
    () => ({
      sessionId,
      resultsByToolUse: model.resultsByToolUse,
      childrenByParent: model.childrenByParent,
      agentTaskNotifications: state.agentTaskNotifications,
      streaming: state.chatState === 'streaming',
      activeThinkingId: state.activeThinkingId,
      pendingRequestId: state.pendingPermission?.requestId ?? null,
      pendingToolUseId: state.pendingPermission?.toolUseId ?? null,
      forkAnchors: changes.anchors,
    }),
    [
      sessionId,
      model,
      state.agentTaskNotifications,
      state.chatState,
      state.activeThinkingId,
      state.pendingPermission,
      changes.anchors,
    ],
  );
  const cardsByItem = useMemo(
    () => placeChangeCards(model.items, state.messages, changes.cards),
    [model.items, state.messages, changes.cards],
  );

  // --- measurement -------------------------------------------------------------------------------
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Map<string, HTMLElement>());
  const pendingMeasure = useRef<number | null>(null);
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    observer.current = new ResizeObserver((entries) => {
      let changed = false;
      const element = scroller.current;
      for (const entry of entries) {
        const target = entry.target as HTMLElement;
        const id = target.dataset.itemId;
        if (!id) continue;
        const height = Math.round(target.getBoundingClientRect().height);
        const previous = heights.get(id);
        if (previous === height) continue;
        heights.set(id, height);
        changed = true;
        // Keep the view still when an item above it changes height.
        if (
          element &&
          !following.current &&
          previous !== undefined &&
          target.offsetTop + previous <= element.scrollTop
        ) {
          element.scrollTop += height - previous;
        }
      }
      if (changed && pendingMeasure.current === null) {
        pendingMeasure.current = requestAnimationFrame(() => {
          pendingMeasure.current = null;
          setMeasureVersion((version) => version + 1);
        });
      }
    });
    return () => {
      observer.current?.disconnect();
      if (pendingMeasure.current !== null) cancelAnimationFrame(pendingMeasure.current);
    };
  }, [heights]);

  const observe = useCallback((element: HTMLElement | null, id: string) => {
    const previous = observed.current.get(id);
    if (previous && previous !== element) observer.current?.unobserve(previous);
    if (element) {
      observed.current.set(id, element);
      observer.current?.observe(element);
    } else {
      observed.current.delete(id);
    }
  }, []);

  // --- window ------------------------------------------------------------------------------------
  const itemHeights = useMemo(
    () => model.items.map((item, index) => heights.get(item.id) ?? metrics[index].estimate),
    // measureVersion: heights is a mutable map updated by the observer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [model, metrics, measureVersion, heights],
  );
  const windowed = virtual
    ? computeWindow(itemHeights, viewport.scrollTop, viewport.height)
    : { start: 0, end: model.items.length, before: 0, after: 0 };

  // --- scrolling ---------------------------------------------------------------------------------
  const scrollToBottom = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    element.scrollTop = element.scrollHeight;
    following.current = true;
    setShowLatest(false);
  }, []);

  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    const atBottom = isAtBottom(element);
    following.current = atBottom;
    setShowLatest(!atBottom);
    savedScroll.set(sessionId, { scrollTop: element.scrollTop, wasAtBottom: atBottom });
    if (virtual) setViewport({ scrollTop: element.scrollTop, height: element.clientHeight });
  };

  // Switching sessions restores where the user was.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const saved = savedScroll.get(sessionId);
    if (!saved || saved.wasAtBottom) {
      scrollToBottom();
    } else {
      element.scrollTop = saved.scrollTop;
      following.current = false;
      setShowLatest(true);
    }
    setViewport({ scrollTop: element.scrollTop, height: element.clientHeight });
  }, [sessionId, scrollToBottom]);

  // A new message from the user always brings the end into view.
  const lastMessage = state.messages[state.messages.length - 1];
  const lastUserId = lastMessage?.type === 'user_text' ? lastMessage.id : null;
  useLayoutEffect(() => {
    if (lastUserId) scrollToBottom();
  }, [lastUserId, scrollToBottom]);

  // While at the bottom the list follows new content.
  useLayoutEffect(() => {
    if (following.current) {
      const element = scroller.current;
      if (element) {
        element.scrollTop = element.scrollHeight;
        if (virtual) setViewport({ scrollTop: element.scrollTop, height: element.clientHeight });
      }
    }
  }, [model, state.streamingText, measureVersion, virtual]);

  // Growth of the content while something runs (a diagram appearing, a card opening) keeps the end in view.
  useEffect(() => {
    const inner = content.current;
    if (!inner || typeof ResizeObserver === 'undefined') return;
    let lastHeight = inner.getBoundingClientRect().height;
    const watcher = new ResizeObserver(() => {
      const height = inner.getBoundingClientRect().height;
      const grew = Math.abs(height - lastHeight) > FOLLOW_RESIZE_PX;
      lastHeight = height;
      if (grew && busy && following.current && scroller.current)
        scroller.current.scrollTop = scroller.current.scrollHeight;
    });
    watcher.observe(inner);
    return () => watcher.disconnect();
  }, [busy]);

  const showActivity =
    state.chatState === 'tool_executing' ||
    (state.chatState === 'thinking' && !state.activeThinkingId) ||
    state.apiRetry !== null;
  const rendered = model.items.slice(windowed.start, windowed.end);

  return (
    <div className="message-list">
      <div
        ref={scroller}
        className="message-list__scroller"
        onScroll={onScroll}
        tabIndex={0}
        role="region"
        aria-label={t('chat.messages')}
        data-testid="message-list"
        data-virtual={virtual ? 'on' : 'off'}
      >
        <div ref={content} className="message-list__content">
          {spacerChunks(windowed.before).map((height, index) => (
            <div
              key={`before-${index}`}
              className="message-list__spacer"
              style={{ height }}
              aria-hidden="true"
            />
          ))}
          {rendered.map((item, offset) => (
            <ItemRow
              key={item.id}
              item={item}
              signature={metrics[windowed.start + offset].signature}
              context={context}
              changeCard={cardsByItem.get(item.id)}
              observe={observe}
            />
          ))}
          {spacerChunks(windowed.after).map((height, index) => (
            <div
              key={`after-${index}`}
              className="message-list__spacer"
              style={{ height }}
              aria-hidden="true"
            />
          ))}
          {state.streamingText.trim() !== '' && <StreamingReply text={state.streamingText} />}
          {showActivity && <ActivityLine state={state} />}
          {changes.error && (
            <div className="change-card__error" role="alert" data-testid="change-cards-error">
              {changes.error}
            </div>
          )}
        </div>
      </div>
      {showLatest && (
        <button type="button" className="latest-button" onClick={scrollToBottom}>
          <Icon name="arrow_downward" /> {t('chat.latest')}
        </button>
      )}
      {!conversationHost().isTeamMember(sessionId) && (
        <AddSelectionToChat sessionId={sessionId} root={content} />
      )}
      <MessageAnnouncer messages={state.messages} />
    </div>
  );
}
