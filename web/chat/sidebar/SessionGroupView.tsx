import { useState, type DragEvent } from 'react';
import type { SessionSummary } from '../../api/sessions';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import {
  ALL_SESSIONS_KEY,
  SESSIONS_PER_GROUP,
  UNCLASSIFIED_KEY,
  visibleSessions,
  type SessionGroup,
} from './grouping';
import { Menu, type MenuItem } from '../../ui/Menu';
import { SessionRow } from './SessionRow';

export interface GroupCallbacks {
  onNewSession: (groupKey: string) => void;
  onTogglePinned: (groupKey: string) => void;
  onHide: (groupKey: string) => void;
  onMove: (groupKey: string, offset: -1 | 1) => void;
  onDrop: (dragged: string, target: string, placeAfter: boolean) => void;
  onSelectGroup: (group: SessionGroup, select: boolean) => void;
  onOpen: (session: SessionSummary) => void;
  onBatchClick: (session: SessionSummary, shiftKey: boolean) => void;
}

interface SessionGroupViewProps extends GroupCallbacks {
  group: SessionGroup;
  activeSessionId: string | null;
  runningIds: Set<string>;
  now: number;
  batchMode: boolean;
  selectedIds: Set<string>;
  /** Manual ordering applies (drag and the move items). */
  reorderable: boolean;
}

const DRAG_TYPE = 'application/x-zelvo-session-group';

export function SessionGroupView(props: SessionGroupViewProps) {
  const t = useT();
  const { group, batchMode, selectedIds } = props;
  const [collapsed, setCollapsed] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [dropSide, setDropSide] = useState<'before' | 'after' | null>(null);
  const headless = group.key === ALL_SESSIONS_KEY;
  const classified = group.key !== UNCLASSIFIED_KEY && !headless;
  const rows = visibleSessions(group, expanded, props.activeSessionId);
  const allSelected =
    group.sessions.length > 0 && group.sessions.every((session) => selectedIds.has(session.id));
  const listId = `session-group-${group.key}`;

  const sideOf = (event: DragEvent<HTMLElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    return event.clientY - box.top > box.height / 2 ? 'after' : 'before';
  };
  const dragProps =
    props.reorderable && classified
      ? {
          draggable: true,
          onDragStart: (event: DragEvent<HTMLElement>) => {
            event.dataTransfer.setData(DRAG_TYPE, group.key);
            event.dataTransfer.effectAllowed = 'move';
          },
          onDragOver: (event: DragEvent<HTMLElement>) => {
            if (!event.dataTransfer.types.includes(DRAG_TYPE)) return;
            event.preventDefault();
            setDropSide(sideOf(event));
          },
          onDragLeave: () => setDropSide(null),
          onDrop: (event: DragEvent<HTMLElement>) => {
            const dragged = event.dataTransfer.getData(DRAG_TYPE);
            setDropSide(null);
            if (!dragged) return;
            event.preventDefault();
            props.onDrop(dragged, group.key, sideOf(event) === 'after');
          },
        }
      : {};

  const menuItems: MenuItem[] = [
    {
      label: group.pinned ? t('sidebar.unpinProject') : t('sidebar.pinProject'),
      onSelect: () => props.onTogglePinned(group.key),
    },
    ...(props.reorderable
      ? [
          { label: t('sidebar.moveUp'), onSelect: () => props.onMove(group.key, -1) },
          { label: t('sidebar.moveDown'), onSelect: () => props.onMove(group.key, 1) },
        ]
      : []),
    { label: t('sidebar.hideProject'), onSelect: () => props.onHide(group.key), testId: 'group-menu-hide' },
  ];

  const rowList = (
    <ul className="session-list" id={listId} aria-label={headless ? t('sidebar.sessionList') : group.title}>
      {rows.map((session) => (
        <SessionRow
          key={session.id}
          session={session}
          active={session.id === props.activeSessionId}
          running={props.runningIds.has(session.id)}
          now={props.now}
          batchMode={batchMode}
          selected={selectedIds.has(session.id)}
          onOpen={props.onOpen}
          onBatchClick={props.onBatchClick}
        />
      ))}
    </ul>
  );

  if (headless) return <div className="session-group">{rowList}</div>;

  return (
    <section
      className={dropSide ? `session-group session-group-drop-${dropSide}` : 'session-group'}
      data-testid="session-group"
      data-group-key={group.key}
      aria-label={group.title}
    >
      <header className="session-group-header" {...dragProps}>
        <button
          type="button"
          className="session-group-toggle"
          aria-expanded={!collapsed}
          aria-controls={listId}
          onClick={() => setCollapsed((value) => !value)}
        >
          <Icon name={collapsed ? 'chevron_right' : 'expand_more'} />
          <span className="session-group-title">{group.title}</span>
          {group.pinned && <Icon name="keep" className="session-group-pin" />}
          {group.badge && (
            <span className={`session-group-badge session-group-badge-${group.badge}`}>
              {group.badge === 'shared' ? t('sidebar.shared') : t('sidebar.owned')}
            </span>
          )}
        </button>
        {batchMode && group.sessions.length > 0 && (
          <button
            type="button"
            className="button button-small button-secondary"
            onClick={() => props.onSelectGroup(group, !allSelected)}
          >
            {allSelected ? t('sidebar.deselectAll') : t('sidebar.selectAll')}
          </button>
        )}
        {!batchMode && (
          <button
            type="button"
            className="icon-button"
            aria-label={t('sidebar.newSessionIn', { project: group.title })}
            title={t('sidebar.newSessionIn', { project: group.title })}
            onClick={() => props.onNewSession(group.key)}
            data-testid="group-new-session"
          >
            <Icon name="add" />
          </button>
        )}
        {classified && !batchMode && (
          <div className="menu-anchor">
            <button
              type="button"
              className="icon-button"
              aria-label={t('sidebar.groupActions', { project: group.title })}
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen((open) => !open)}
              data-testid="group-menu"
            >
              <Icon name="more_vert" />
            </button>
            {menuOpen && (
              <Menu
                label={t('sidebar.groupActions', { project: group.title })}
                items={menuItems}
                onClose={() => setMenuOpen(false)}
              />
            )}
          </div>
        )}
      </header>
      {group.subtitle && !collapsed && <p className="session-group-subtitle">{group.subtitle}</p>}
      {!collapsed && rowList}
      {!collapsed && group.sessions.length > SESSIONS_PER_GROUP && (
        <button type="button" className="session-group-more" onClick={() => setExpanded((value) => !value)}>
          {expanded ? t('sidebar.collapseDisplay') : t('sidebar.expandDisplay')}
        </button>
      )}
    </section>
  );
}
