import { useState } from 'react';
import { useT } from '../../i18n';
import { SIDEBAR_SEARCH_ATTRIBUTE } from '../../state/shortcuts';
import { Icon } from '../../ui/Icon';
import { PopupMenu, type MenuItem } from './PopupMenu';
import type { ProjectOrganization, ProjectSortBy } from './sidebarPreferences';
import { useSidebarPreferencesStore } from './sidebarPreferencesStore';

const ORGANIZATIONS: [ProjectOrganization, string][] = [
  ['recentProject', 'sidebar.organizationRecentProject'],
  ['project', 'sidebar.organizationProject'],
  ['time', 'sidebar.organizationTime'],
];
const SORTS: [ProjectSortBy, string][] = [
  ['updatedAt', 'sidebar.sortUpdatedAt'],
  ['createdAt', 'sidebar.sortCreatedAt'],
];

interface SidebarToolbarProps {
  search: string;
  onSearch: (text: string) => void;
  batchMode: boolean;
  onToggleBatch: () => void;
  onRefresh: () => void;
  refreshing: boolean;
  onNewSession: () => void;
  onUseExistingFolder: () => void;
}

export function SidebarToolbar(props: SidebarToolbarProps) {
  const t = useT();
  const [viewMenuOpen, setViewMenuOpen] = useState(false);
  const preferences = useSidebarPreferencesStore((store) => store.preferences);
  const setOrganization = useSidebarPreferencesStore((store) => store.setOrganization);
  const setSortBy = useSidebarPreferencesStore((store) => store.setSortBy);

  const viewItems: MenuItem[] = [
    ...ORGANIZATIONS.map(([value, key]) => ({
      label: `${t('sidebar.organization')}: ${t(key)}`,
      checked: preferences.projectOrganization === value,
      onSelect: () => setOrganization(value),
    })),
    ...SORTS.map(([value, key]) => ({
      label: `${t('sidebar.sortBy')}: ${t(key)}`,
      checked: preferences.projectSortBy === value,
      onSelect: () => setSortBy(value),
    })),
  ];

  return (
    <div className="sidebar-toolbar">
      <div className="sidebar-toolbar-row">
        <button
          type="button"
          className="button button-primary sidebar-new-session"
          onClick={props.onNewSession}
          data-testid="sidebar-new-session"
        >
          <Icon name="edit_square" />
          {t('sidebar.newSession')}
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={t('sidebar.useExistingFolder')}
          title={t('sidebar.useExistingFolder')}
          onClick={props.onUseExistingFolder}
        >
          <Icon name="create_new_folder" />
        </button>
      </div>
      <div className="sidebar-toolbar-row">
        <input
          className="input sidebar-search"
          type="search"
          placeholder={t('sidebar.search')}
          aria-label={t('sidebar.search')}
          value={props.search}
          onChange={(event) => props.onSearch(event.target.value)}
          {...{ [SIDEBAR_SEARCH_ATTRIBUTE]: '' }}
          data-testid="sidebar-search"
        />
        <button
          type="button"
          className="icon-button"
          aria-label={t('sidebar.refresh')}
          title={t('sidebar.refresh')}
          onClick={props.onRefresh}
          aria-busy={props.refreshing}
        >
          <Icon name="refresh" className={props.refreshing ? 'spin' : undefined} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={t('sidebar.batchMode')}
          title={t('sidebar.batchMode')}
          aria-pressed={props.batchMode}
          onClick={props.onToggleBatch}
          data-testid="batch-toggle"
        >
          <Icon name="checklist" />
        </button>
        <div className="menu-anchor">
          <button
            type="button"
            className="icon-button"
            aria-label={t('sidebar.viewOptions')}
            title={t('sidebar.viewOptions')}
            aria-haspopup="menu"
            aria-expanded={viewMenuOpen}
            onClick={() => setViewMenuOpen((open) => !open)}
          >
            <Icon name="tune" />
          </button>
          {viewMenuOpen && (
            <PopupMenu
              label={t('sidebar.viewOptions')}
              items={viewItems}
              onClose={() => setViewMenuOpen(false)}
            />
          )}
        </div>
      </div>
    </div>
  );
}
