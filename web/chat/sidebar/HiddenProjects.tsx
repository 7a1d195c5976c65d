import { useState } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import type { GroupProject } from './grouping';
import { useSidebarPreferencesStore } from './sidebarPreferencesStore';

/** Hidden groups stay one click away from coming back. */
export function HiddenProjects({ projects }: { projects: GroupProject[] }) {
  const t = useT();
  const hidden = useSidebarPreferencesStore((store) => store.preferences.hiddenProjects);
  const setHidden = useSidebarPreferencesStore((store) => store.setHidden);
  const [open, setOpen] = useState(false);
  const hiddenProjects = projects.filter((project) => hidden.includes(project.key));
  if (hiddenProjects.length === 0) return null;
  return (
    <div className="hidden-projects">
      <button
        type="button"
        className="link-button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <Icon name={open ? 'expand_more' : 'chevron_right'} />
        {t('sidebar.hiddenProjects', { count: hiddenProjects.length })}
      </button>
      {open && (
        <ul>
          {hiddenProjects.map((project) => (
            <li key={project.key}>
              <button type="button" className="link-button" onClick={() => setHidden(project.key, false)}>
                {t('sidebar.showProject', { project: project.title })}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
