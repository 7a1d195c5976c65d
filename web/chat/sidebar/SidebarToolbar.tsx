import { useState } from 'react';
import { isDesktopRuntime } from '../../api/desktop';
import { openTerminalTab } from '../../terminal/terminalTabs';
import { IconButton } from '../../ui/IconButton';
import { useT } from '../../i18n';
import { SIDEBAR_SEARCH_ATTRIBUTE } from '../../state/shortcuts';
import { Icon } from '../../ui/Icon';
import { Menu, type MenuItem } from '../../ui/Menu';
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
        <IconButton
          icon="create_new_folder"
          label={t('sidebar.useExistingFolder')}
          onClick={props.onUseExistingFolder}
        />
        {isDesktopRuntime() && (
          <IconButton
            icon="terminal"
            label={t('terminal.newTab')}
            onClick={() => openTerminalTab()}
            data-testid="sidebar-new-terminal"
          />
        )}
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
        <IconButton
          icon="refresh"
          label={t('sidebar.refresh')}
          iconClassName={props.refreshing ? 'spin' : undefined}
          onClick={props.onRefresh}
          aria-busy={props.refreshing}
        />
        <IconButton
          icon="checklist"
          label={t('sidebar.batchMode')}
          aria-pressed={props.batchMode}
          onClick={props.onToggleBatch}
          data-testid="batch-toggle"
        />
        <div className="menu-anchor">
          <IconButton
            icon="tune"
            label={t('sidebar.viewOptions')}
            aria-haspopup="menu"
            aria-expanded={viewMenuOpen}
            onClick={() => setViewMenuOpen((open) => !open)}
          />
          {viewMenuOpen && (
            <Menu label={t('sidebar.viewOptions')} items={viewItems} onClose={() => setViewMenuOpen(false)} />
          )}
        </div>
      </div>
    </div>
  );
}
