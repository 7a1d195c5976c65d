import { useEffect, useState } from 'react';
import type { RecentProject } from '../../api/sessions';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { chooseFolderNatively, hasNativeFolderDialog } from './chooseFolder';
import { FolderBrowserDialog } from './FolderBrowserDialog';
import { folderDisplayName } from './pathNames';
import { clearRecentProjectsCache, loadRecentProjects } from './recentProjectsCache';
import './pickers.css';

/** Picks the folder a new session runs in: a recent project, or any folder. */
export function WorkingDirectoryPicker({
  value,
  onChange,
  disabled,
}: {
  value: string | null;
  onChange: (path: string) => void;
  disabled?: boolean;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  const [recent, setRecent] = useState<RecentProject[] | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!open) return;
    let current = true;
    setFailed(false);
    loadRecentProjects()
      .then((projects) => current && setRecent(projects))
      .catch(() => current && setFailed(true));
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !browsing) {
        event.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [open, browsing]);

  const choose = (path: string) => {
    clearRecentProjectsCache();
    onChange(path);
    setOpen(false);
    setBrowsing(false);
  };

  const chooseDifferent = async () => {
    if (!hasNativeFolderDialog()) {
      setBrowsing(true);
      return;
    }
    const folder = await chooseFolderNatively(t('dirPicker.chooseProjectFolder'));
    if (folder) choose(folder);
  };

  return (
    <div className="picker">
      <button
        type="button"
        className="picker-button"
        aria-label={`${t('dirPicker.label')}: ${value ?? t('dirPicker.placeholder')}`}
        aria-expanded={open}
        aria-haspopup="true"
        disabled={disabled}
        onClick={() => setOpen((state) => !state)}
        title={value ?? undefined}
        data-testid="workdir-picker"
      >
        <Icon name="folder" />
        <span className="picker-button-text">
          {value ? folderDisplayName(value) : t('dirPicker.placeholder')}
        </span>
        <Icon name="expand_more" />
      </button>
      {open && (
        <div className="picker-panel" role="group" aria-label={t('dirPicker.label')}>
          <p className="picker-panel-heading">{t('dirPicker.recent')}</p>
          {failed && <p className="picker-panel-note">{t('dirPicker.loadFailed')}</p>}
          {recent && recent.length === 0 && <p className="picker-panel-note">{t('dirPicker.noRecent')}</p>}
          <ul className="picker-options">
            {(recent ?? []).map((project) => {
              const current = project.projectPath === value || project.realPath === value;
              return (
                <li key={project.projectPath}>
                  <button
                    type="button"
                    className="picker-option"
                    aria-pressed={current}
                    onClick={() => choose(project.projectPath)}
                    data-testid="recent-project"
                  >
                    <Icon name={project.isGit ? 'account_tree' : 'folder'} />
                    {project.isGit && <span className="visually-hidden">{t('dirPicker.gitProject')}</span>}
                    <span className="picker-option-text">
                      <span className="picker-option-name">
                        {project.repoName || project.projectName || folderDisplayName(project.projectPath)}
                      </span>
                      <span className="picker-option-detail">{project.realPath}</span>
                    </span>
                    {current && <Icon name="check" />}
                  </button>
                </li>
              );
            })}
          </ul>
          <button
            type="button"
            className="picker-option picker-option-action"
            onClick={() => void chooseDifferent()}
            data-testid="choose-different-folder"
          >
            <Icon name="folder_open" />
            {t('dirPicker.chooseDifferent')}
          </button>
        </div>
      )}
      {browsing && (
        <FolderBrowserDialog startPath={value} onChoose={choose} onClose={() => setBrowsing(false)} />
      )}
    </div>
  );
}
