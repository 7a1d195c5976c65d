import { useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { SessionSummary } from '../../api/sessions';
import { errorMessage } from '../../api/errors';
import { useLocale, useT } from '../../i18n';
import { showToast } from '../../state/uiStore';
import { Icon } from '../../ui/Icon';
import { isWorktreeSession } from '../pickers/pathNames';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Menu } from '../../ui/Menu';
import { relativeAge } from './relativeAge';
import { shownTitle, useSessionListStore } from './sessionListStore';
import { closeSessionViews } from './sessionActions';

interface SessionRowProps {
  session: SessionSummary;
  active: boolean;
  running: boolean;
  now: number;
  batchMode: boolean;
  selected: boolean;
  onOpen: (session: SessionSummary) => void;
  onBatchClick: (session: SessionSummary, shiftKey: boolean) => void;
}

function RenameField({ initial, onDone }: { initial: string; onDone: (title: string | null) => void }) {
  const t = useT();
  const [value, setValue] = useState(initial);
  // Enter and leaving the field save, Escape cancels; whichever comes first decides.
  const settled = useRef(false);
  const finish = (title: string | null) => {
    if (settled.current) return;
    settled.current = true;
    onDone(title);
  };
  return (
    <input
      className="input session-rename"
      aria-label={t('sidebar.renameLabel')}
      value={value}
      autoFocus
      onFocus={(event) => event.target.select()}
      onChange={(event) => setValue(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          event.currentTarget.blur();
        } else if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          finish(null);
        }
      }}
      onBlur={() => finish(value.trim() === '' ? null : value.trim())}
      data-testid="session-rename-input"
    />
  );
}

export function SessionRow({
  session,
  active,
  running,
  now,
  batchMode,
  selected,
  onOpen,
  onBatchClick,
}: SessionRowProps) {
  const t = useT();
  const locale = useLocale();
  const renameSession = useSessionListStore((store) => store.renameSession);
  const deleteSession = useSessionListStore((store) => store.deleteSession);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null | undefined>(undefined);
  const [renaming, setRenaming] = useState(false);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const title = shownTitle(session, t('session.untitled'));

  const finishRename = (next: string | null) => {
    setRenaming(false);
    if (next === null || next === session.title) return;
    renameSession(session.id, next).catch((error: unknown) =>
      showToast('error', t('sidebar.renameFailed', { error: errorMessage(error) })),
    );
  };

  const confirmDelete = async () => {
    setConfirmingDelete(false);
    try {
      await deleteSession(session.id);
      closeSessionViews([session.id]);
    } catch (error) {
      showToast('error', t('sidebar.deleteFailed', { error: errorMessage(error) }));
    }
  };

  const onClick = (event: MouseEvent) => {
    if (batchMode) onBatchClick(session, event.shiftKey);
    else onOpen(session);
  };
  const onContextMenu = (event: MouseEvent) => {
    if (batchMode) return;
    event.preventDefault();
    setMenuAt({ x: event.clientX, y: event.clientY });
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (batchMode) return;
    if (event.key === 'F2') {
      event.preventDefault();
      setRenaming(true);
    } else if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
      event.preventDefault();
      setMenuAt(null);
    }
  };

  const age = relativeAge(session.modifiedAt || session.createdAt, now, t, locale);
  const classes = ['session-row'];
  if (active) classes.push('session-row-active');
  if (selected) classes.push('session-row-selected');

  return (
    <li className={classes.join(' ')} data-testid="session-row" data-session-id={session.id}>
      {renaming ? (
        <RenameField initial={session.title} onDone={finishRename} />
      ) : (
        <button
          type="button"
          className="session-row-main"
          onClick={onClick}
          onContextMenu={onContextMenu}
          onKeyDown={onKeyDown}
          aria-current={active ? 'page' : undefined}
          role={batchMode ? 'checkbox' : undefined}
          aria-checked={batchMode ? selected : undefined}
          data-testid="session-open"
        >
          {batchMode && (
            <Icon name={selected ? 'check_box' : 'check_box_outline_blank'} className="session-row-check" />
          )}
          <span className="session-row-title">{title}</span>
          {running && <Icon name="progress_activity" className="spin session-row-running" />}
          {running && <span className="visually-hidden">{t('sidebar.running')}</span>}
          {isWorktreeSession(session) && (
            <span className="session-mark" title={t('sidebar.worktreeTooltip')} data-testid="worktree-mark">
              {t('sidebar.worktree')}
            </span>
          )}
          {!session.workDirExists && (
            <span
              className="session-mark session-mark-warning"
              title={t('sidebar.missingDirTooltip')}
              data-testid="missing-dir-mark"
            >
              {t('sidebar.missingDir')}
            </span>
          )}
          <span className="session-row-age">{age}</span>
        </button>
      )}
      {!batchMode && !renaming && (
        <button
          type="button"
          className="icon-button session-row-more"
          aria-label={t('sidebar.sessionActions', { title })}
          aria-haspopup="menu"
          onClick={() => setMenuAt(null)}
          data-testid="session-more"
        >
          <Icon name="more_horiz" />
        </button>
      )}
      {menuAt !== undefined && (
        <Menu
          label={t('sidebar.sessionActions', { title })}
          position={menuAt}
          onClose={() => setMenuAt(undefined)}
          items={[
            { label: t('common.rename'), onSelect: () => setRenaming(true), testId: 'session-menu-rename' },
            {
              label: t('common.delete'),
              onSelect: () => setConfirmingDelete(true),
              danger: true,
              testId: 'session-menu-delete',
            },
          ]}
        />
      )}
      {confirmingDelete && (
        <ConfirmDialog
          title={t('common.delete')}
          confirmLabel={t('common.delete')}
          onConfirm={() => void confirmDelete()}
          onCancel={() => setConfirmingDelete(false)}
          testId="delete-session-dialog"
        >
          <p>{t('sidebar.deleteConfirm')}</p>
        </ConfirmDialog>
      )}
    </li>
  );
}
