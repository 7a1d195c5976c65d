import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { showToast } from '../../state/uiStore';
import { Icon } from '../../ui/Icon';
import { RepositoryLaunchOptions } from '../pickers/RepositoryLaunchOptions';
import { WorkingDirectoryPicker } from '../pickers/WorkingDirectoryPicker';
import { createErrorText } from '../start/createErrors';
import { fetchGitInfo, type SessionGitInfo } from './gitInfo';
import { recreateEmptySession } from './relocateSession';
import type { DirectoryLaunch } from './useDirectoryLaunch';
import './directory.css';

const REFRESH_AFTER_TURN_MS = 500;

/**
 * Before the first message: the folder of the conversation, which can still change (the session is
 * recreated there), and for a Git folder the branch and worktree it will start on.
 */
export function EmptySessionDirectoryBar({
  sessionId,
  workDir,
  directory,
}: {
  sessionId: string;
  workDir: string | null;
  directory: DirectoryLaunch;
}) {
  const t = useT();
  const [moving, setMoving] = useState(false);

  const move = async (path: string) => {
    if (path === workDir || moving) return;
    setMoving(true);
    try {
      await recreateEmptySession(sessionId, path);
    } catch (error) {
      showToast('error', createErrorText(error, t));
    } finally {
      setMoving(false);
    }
  };

  return (
    <div
      className="directory-bar"
      role="group"
      aria-label={t('directoryBar.label')}
      data-testid="directory-bar"
    >
      <WorkingDirectoryPicker value={workDir} onChange={(path) => void move(path)} disabled={moving} />
      {workDir && (
        <RepositoryLaunchOptions
          workDir={workDir}
          value={directory.launch}
          onChange={directory.setLaunch}
          onContext={directory.setContext}
          disabled={moving}
        />
      )}
      {moving && (
        <span className="muted" role="status">
          {t('directoryBar.moving')}
        </span>
      )}
    </div>
  );
}

/** Reads where the session runs when it changes and shortly after each turn (a turn may switch branch). */
function useGitInfo(sessionId: string, busy: boolean): SessionGitInfo | null {
  const [info, setInfo] = useState<{ sessionId: string; info: SessionGitInfo } | null>(null);
  useEffect(() => {
    if (busy) return;
    let current = true;
    const read = () =>
      fetchGitInfo(sessionId)
        .then((next) => current && setInfo({ sessionId, info: next }))
        // Failures only hide the bar.
        .catch(() => current && setInfo(null));
    const first = info?.sessionId !== sessionId;
    const timer = first ? null : setTimeout(read, REFRESH_AFTER_TURN_MS);
    if (first) void read();
    return () => {
      current = false;
      if (timer) clearTimeout(timer);
    };
    // info is read to tell a first load from a refresh, not a reason to load again.
  }, [sessionId, busy]); // eslint-disable-line react-hooks/exhaustive-deps
  return info?.sessionId === sessionId ? info.info : null;
}

/** Once the conversation has messages: where it runs, for reading only. */
export function SessionInfoBar({ sessionId, busy }: { sessionId: string; busy: boolean }) {
  const t = useT();
  const info = useGitInfo(sessionId, busy);
  if (!info?.workDir) return null;
  return (
    <div
      className="directory-bar directory-bar--info"
      role="group"
      aria-label={t('directoryBar.label')}
      data-testid="session-info-bar"
    >
      <span className="directory-bar__fact" title={info.workDir} data-testid="info-workdir">
        <Icon name="folder" /> <span className="visually-hidden">{t('directoryBar.workDir')}</span>
        <span className="directory-bar__text">{info.workDir}</span>
      </span>
      {info.repoName && (
        <span className="directory-bar__fact" data-testid="info-repo">
          <Icon name="account_tree" /> <span className="visually-hidden">{t('directoryBar.repository')}</span>
          {info.repoName}
        </span>
      )}
      {info.branch && (
        <span className="directory-bar__fact" data-testid="info-branch">
          <Icon name="call_split" /> <span className="visually-hidden">{t('directoryBar.branch')}</span>
          {info.branch}
        </span>
      )}
      {info.worktree && (
        <span
          className="directory-bar__fact"
          title={[
            info.worktree.path,
            info.worktree.sourceWorkDir && t('directoryBar.source', { path: info.worktree.sourceWorkDir }),
          ]
            .filter(Boolean)
            .join('\n')}
          data-testid="info-worktree"
        >
          <Icon name="alt_route" /> {t('directoryBar.worktree', { slug: info.worktree.slug })}
          {info.worktree.path && <span className="directory-bar__text muted">{info.worktree.path}</span>}
          {info.worktree.sourceWorkDir && (
            <span className="directory-bar__text muted">
              {t('directoryBar.source', { path: info.worktree.sourceWorkDir })}
            </span>
          )}
        </span>
      )}
    </div>
  );
}
