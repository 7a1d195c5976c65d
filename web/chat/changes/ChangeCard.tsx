import { useRef, useState } from 'react';
import { useT } from '../../i18n';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { showToast } from '../../state/uiStore';
import { Icon } from '../../ui/Icon';
import {
  getSession,
  queueComposerPrefill,
  reloadHistory,
  stopGeneration,
} from '../../conversation/conversationStore';
import { fetchFileDiff, rewindTurn, type FileDiff } from './checkpointApi';
import { DiffLines } from './DiffLines';
import { diffLinesOf, displayPath } from './diffLines';
import { recordRewindOutcome } from './rewindOutcome';
import type { ChangeCardModel } from './useTurnChanges';

type DiffState = { loading: true } | { loading: false; result?: FileDiff; error?: string };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function FileRow({
  sessionId,
  card,
  path,
  cache,
}: {
  sessionId: string;
  card: ChangeCardModel;
  path: string;
  cache: Map<string, DiffState>;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<DiffState | undefined>(() => cache.get(path));
  const shown = displayPath(path, card.workDir);

  const toggle = () => {
    setOpen((value) => !value);
    if (cache.has(path)) return;
    const loading: DiffState = { loading: true };
    cache.set(path, loading);
    setState(loading);
    fetchFileDiff(sessionId, card.checkpoint, path)
      .then((result) => ({ loading: false as const, result }))
      .catch((error: unknown) => ({ loading: false as const, error: messageOf(error) }))
      .then((done) => {
        cache.set(path, done);
        setState(done);
      });
  };

  let body = null;
  if (open && state) {
    if (state.loading) body = <p className="muted">{t('chat.turnChanges.loadingDiff')}</p>;
    else if (state.error || state.result?.error)
      body = <p className="change-card__error">{state.error ?? state.result?.error}</p>;
    else if (!state.result || state.result.state !== 'ok' || state.result.diff.trim() === '')
      body = <p className="muted">{t('chat.turnChanges.diffUnavailable')}</p>;
    else body = <DiffLines lines={diffLinesOf(state.result.diff)} path={path} />;
  }

  return (
    <li className="change-card__file" data-testid="change-file" data-path={shown}>
      <button
        type="button"
        aria-expanded={open}
        aria-label={t('chat.turnChanges.showDiff', { path: shown })}
        onClick={toggle}
      >
        <Icon name={open ? 'expand_more' : 'chevron_right'} /> <span>{shown || '.'}</span>
      </button>
      {body}
    </li>
  );
}

function RewindConfirm({
  latest,
  running,
  onConfirm,
  onCancel,
}: {
  latest: boolean;
  running: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const t = useT();
  const action = latest ? t('chat.turnChanges.undo') : t('chat.turnChanges.rewind');
  return (
    <ConfirmDialog
      title={latest ? t('chat.undoConfirm.latestTitle') : t('chat.undoConfirm.olderTitle')}
      confirmLabel={running ? t('chat.turnChanges.undoing') : action}
      onConfirm={onConfirm}
      onCancel={onCancel}
      busy={running}
      width={440}
      testId="rewind-confirm"
      confirmTestId="rewind-confirm-button"
    >
      <p>{latest ? t('chat.undoConfirm.latestBody') : t('chat.undoConfirm.olderBody')}</p>
    </ConfirmDialog>
  );
}

/** What a turn changed on disk, its diffs on demand, and the way back to before it. */
export function ChangeCard({ sessionId, card }: { sessionId: string; card: ChangeCardModel }) {
  const t = useT();
  const diffs = useRef(new Map<string, DiffState>());
  const [confirming, setConfirming] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { code } = card.checkpoint;
  const actionLabel = card.isLatest ? t('chat.turnChanges.undo') : t('chat.turnChanges.rewind');

  const rewind = async () => {
    setError(null);
    setRunning(true);
    try {
      if (getSession(sessionId).chatState !== 'idle') stopGeneration(sessionId);
      const result = await rewindTurn(sessionId, card.turn);
      await reloadHistory(sessionId);
      queueComposerPrefill(sessionId, card.turn.content, card.turn.attachments);
      showToast(
        'success',
        result.codeAvailable
          ? t('chat.rewind.restored', { count: result.messagesRemoved })
          : t('chat.rewind.noCheckpoint', { count: result.messagesRemoved }),
      );
      recordRewindOutcome(sessionId, {
        kept: result.keptFiles,
        failed: result.failedFiles,
        workDir: card.workDir,
      });
      setConfirming(false);
    } catch (failure) {
      setError(messageOf(failure));
      setConfirming(false);
    } finally {
      setRunning(false);
    }
  };

  return (
    <section
      className="change-card"
      aria-label={t('chat.turnChangesTitle', { count: code.filesChanged.length })}
      data-testid="change-card"
    >
      <div className="change-card__header">
        <Icon name="difference" />
        <span className="change-card__title">
          {t('chat.turnChangesTitle', { count: code.filesChanged.length })}
        </span>
        <span className="change-card__plus" data-testid="change-insertions">
          +{code.insertions}
        </span>
        <span className="change-card__minus" data-testid="change-deletions">
          -{code.deletions}
        </span>
        <span className="change-card__subtitle">
          {card.isLatest ? t('chat.turnChanges.current') : t('chat.turnChanges.saved')}
        </span>
        <button
          type="button"
          className="button button-secondary button-small"
          onClick={() => setConfirming(true)}
          disabled={running}
          data-testid="change-undo"
        >
          <Icon name="undo" /> {running ? t('chat.turnChanges.undoing') : actionLabel}
        </button>
      </div>
      <ul className="change-card__files">
        {code.filesChanged.map((path) => (
          <FileRow key={path} sessionId={sessionId} card={card} path={path} cache={diffs.current} />
        ))}
      </ul>
      {error && (
        <div className="change-card__error" role="alert">
          {error}
        </div>
      )}
      {confirming && (
        <RewindConfirm
          latest={card.isLatest}
          running={running}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void rewind()}
        />
      )}
    </section>
  );
}

/** Offered on stored messages of finished exchanges while the conversation is idle. */
export function ForkButton({ onFork }: { onFork: () => Promise<boolean> }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  return (
    <button
      type="button"
      className="fork-button"
      aria-busy={busy}
      disabled={busy}
      onClick={() => {
        setBusy(true);
        void onFork().finally(() => setBusy(false));
      }}
      data-testid="fork-button"
    >
      <Icon name={busy ? 'progress_activity' : 'call_split'} /> {t('chat.branchFromHere')}
    </button>
  );
}
