import { useEffect, useState } from 'react';
import { getRepositoryContext, type RepositoryContext } from '../../api/sessions';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { filterBranches, isRemoteBranch, pickBranch } from './branchChoice';

export interface RepositoryLaunch {
  /** Null while the folder is not a Git repository (or not read yet). */
  branch: string | null;
  worktree: boolean;
}

/** Branch picker and worktree switch for a Git folder; renders nothing for other folders. */
export function RepositoryLaunchOptions({
  workDir,
  value,
  onChange,
  onContext,
  disabled,
}: {
  workDir: string;
  value: RepositoryLaunch;
  onChange: (next: RepositoryLaunch) => void;
  /** Told once the folder's repository has been read (null when reading failed). */
  onContext?: (context: RepositoryContext | null) => void;
  disabled?: boolean;
}) {
  const t = useT();
  const [context, setContext] = useState<RepositoryContext | null>(null);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');

  useEffect(() => {
    let current = true;
    setLoading(true);
    setFailed(false);
    getRepositoryContext(workDir)
      .then((next) => {
        if (!current) return;
        setContext(next);
        onChange({ ...value, branch: next.state === 'ok' ? pickBranch(next, value.branch) : null });
        onContext?.(next);
      })
      .catch(() => {
        if (!current) return;
        setContext(null);
        setFailed(true);
        onChange({ ...value, branch: null });
        onContext?.(null);
      })
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
    // Only a new folder reads the repository again; the choice itself is carried over on purpose.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workDir]);

  if (loading) return <p className="picker-panel-note">{t('repoLaunch.loading')}</p>;
  if (failed) return <p className="picker-panel-note">{t('repoLaunch.contextFailed')}</p>;
  if (!context || context.state !== 'ok') return null;

  const chosen = context.branches.find((branch) => branch.name === value.branch) ?? null;
  const shown = filterBranches(context.branches, search);
  const listId = 'branch-options';

  return (
    <div className="repository-launch" data-testid="repository-launch">
      <div className="picker">
        <button
          type="button"
          className="picker-button"
          aria-label={`${t('repoLaunch.branch')}: ${value.branch ?? ''}`}
          aria-expanded={open}
          aria-haspopup="listbox"
          disabled={disabled}
          onClick={() => setOpen((state) => !state)}
          data-testid="branch-picker"
        >
          <Icon name="call_split" />
          <span className="picker-button-text">{value.branch ?? ''}</span>
          <Icon name="expand_more" />
        </button>
        {open && (
          <div className="picker-panel">
            <input
              className="input"
              type="search"
              aria-label={t('repoLaunch.searchBranches')}
              placeholder={t('repoLaunch.searchBranches')}
              aria-controls={listId}
              value={search}
              autoFocus
              onChange={(event) => setSearch(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Escape') {
                  event.stopPropagation();
                  setOpen(false);
                }
              }}
            />
            <ul className="picker-options" id={listId} role="listbox" aria-label={t('repoLaunch.branch')}>
              {shown.map((branch) => (
                <li
                  key={branch.name}
                  role="option"
                  aria-selected={branch.name === value.branch}
                  tabIndex={0}
                  className="picker-option"
                  onClick={() => {
                    onChange({ ...value, branch: branch.name });
                    setOpen(false);
                  }}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter' || event.key === ' ') {
                      event.preventDefault();
                      onChange({ ...value, branch: branch.name });
                      setOpen(false);
                    }
                  }}
                  data-testid="branch-option"
                >
                  <span className="picker-option-text">
                    <span className="picker-option-name">{branch.name}</span>
                    <span className="picker-option-detail">
                      {[
                        branch.name === context.currentBranch ? t('repoLaunch.current') : null,
                        isRemoteBranch(branch) ? t('repoLaunch.remote') : t('repoLaunch.local'),
                        branch.checkedOut ? t('repoLaunch.checkedOutElsewhere') : null,
                      ]
                        .filter(Boolean)
                        .join(' · ')}
                    </span>
                  </span>
                  {branch.name === value.branch && <Icon name="check" />}
                </li>
              ))}
              {shown.length === 0 && <li className="picker-panel-note">{t('repoLaunch.noBranches')}</li>}
            </ul>
          </div>
        )}
      </div>
      <fieldset className="worktree-switch" disabled={disabled}>
        <legend className="visually-hidden">{t('repoLaunch.worktreeMode')}</legend>
        {[false, true].map((isolated) => (
          <label key={String(isolated)} className="worktree-switch-option">
            <input
              type="radio"
              name="worktree-mode"
              checked={value.worktree === isolated}
              onChange={() => onChange({ ...value, worktree: isolated })}
              data-testid={isolated ? 'worktree-isolated' : 'worktree-current'}
            />
            {isolated ? t('repoLaunch.isolatedWorktree') : t('repoLaunch.currentWorktree')}
          </label>
        ))}
      </fieldset>
      {context.dirty && (
        <p className="picker-warning" role="note">
          {t('repoLaunch.dirtyWarning')}
        </p>
      )}
      {chosen?.checkedOut && (
        <p className="picker-warning" role="note">
          {t('repoLaunch.checkedOutWarning')}
        </p>
      )}
    </div>
  );
}
