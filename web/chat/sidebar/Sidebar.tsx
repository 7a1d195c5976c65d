import { useCallback, useMemo, useRef, useState } from 'react';
import type { SessionSummary } from '../../api/sessions';
import { errorMessage } from '../../api/errors';
import { useCloudProjectsStore } from '../../cloud/cloudProjectsStore';
import { isConversationBusy, useConversationStore } from '../../conversation/conversationStore';
import { useT } from '../../i18n';
import { chooseFolderNatively, hasNativeFolderDialog } from '../pickers/chooseFolder';
import { useTabStore } from '../../state/tabStore';
import { showToast, useUiStore } from '../../state/uiStore';
import { useIsMobile } from '../../state/viewport';
import { BatchBar } from './BatchBar';
import {
  buildSessionGroups,
  reorderGroups,
  sessionRange,
  type GroupProject,
  type SessionGroup,
} from './grouping';
import { HiddenProjects } from './HiddenProjects';
import { activeSessionFolder, closeSessionViews, openSession, startNewSession } from './sessionActions';
import { SessionGroupView } from './SessionGroupView';
import { useSessionListStore } from './sessionListStore';
import { SidebarToolbar } from './SidebarToolbar';
import { useSidebarPreferencesStore } from './sidebarPreferencesStore';
import { useBatchKeys } from './useBatchKeys';
import { useMinuteClock, useSidebarRefresh } from './useSidebarRefresh';
import { useCloudGroupProjects } from './useCloudGroupProjects';
import './conversationWiring';
import './sidebar.css';

/** A session runs while its tab says so or its conversation is not idle. */
function useRunningSessionIds(): Set<string> {
  const tabs = useTabStore((store) => store.tabs);
  const conversations = useConversationStore((store) => store.sessions);
  return useMemo(() => {
    const running = new Set(tabs.filter((tab) => tab.status === 'running').map((tab) => tab.sessionId));
    for (const [id, state] of Object.entries(conversations)) if (isConversationBusy(state)) running.add(id);
    return running;
  }, [tabs, conversations]);
}

/** The session list: toolbar, project groups, batch mode. */
export function Sidebar() {
  const t = useT();
  const isMobile = useIsMobile();
  useSidebarRefresh();
  const now = useMinuteClock();
  const store = useSessionListStore();
  const preferences = useSidebarPreferencesStore((prefs) => prefs.preferences);
  const prefsActions = useSidebarPreferencesStore.getState();
  const needsLogin = useCloudProjectsStore((cloud) => cloud.needsLogin);
  const projects: GroupProject[] = useCloudGroupProjects();
  const runningIds = useRunningSessionIds();
  const setLoginOpen = useUiStore((ui) => ui.setZelvoLoginModalOpen);
  const [search, setSearch] = useState('');
  const lastClicked = useRef<string | null>(null);

  const groups = useMemo(
    () =>
      buildSessionGroups({
        sessions: store.sessions,
        projects,
        preferences,
        search,
        unclassifiedTitle: t('sidebar.unclassifiedProject'),
        unclassifiedSubtitle: t('sidebar.unclassifiedSubtitle'),
      }),
    [store.sessions, projects, preferences, search, t],
  );
  const orderedIds = useMemo(
    () => groups.flatMap((group) => group.sessions.map((session) => session.id)),
    [groups],
  );

  const selectAllShown = useCallback(
    () => useSessionListStore.getState().selectSessions(orderedIds),
    [orderedIds],
  );
  const exitBatch = useCallback(() => useSessionListStore.getState().exitBatchMode(), []);
  useBatchKeys(store.isBatchMode, selectAllShown, exitBatch);

  const onBatchClick = (session: SessionSummary, shiftKey: boolean) => {
    if (shiftKey && lastClicked.current) {
      store.selectSessions(sessionRange(orderedIds, lastClicked.current, session.id));
    } else {
      store.toggleSessionSelected(session.id);
    }
    lastClicked.current = session.id;
  };

  const deleteSelected = async () => {
    const ids = [...store.selectedSessionIds];
    try {
      const result = await store.deleteSessions(ids);
      closeSessionViews(result.successes);
      const failed = ids.length - result.successes.length;
      if (failed > 0) {
        showToast('error', t('sidebar.batchDeleteFailed', { count: failed }));
      } else {
        showToast('success', t('sidebar.batchDeleteSucceeded', { count: result.successes.length }));
        store.exitBatchMode();
      }
    } catch (error) {
      showToast('error', `${t('sidebar.batchDeleteFailed', { count: ids.length })} ${errorMessage(error)}`);
    }
  };

  const shownKeys = groups.map((group) => group.key);
  const moveGroup = (key: string, offset: -1 | 1) => {
    const index = shownKeys.indexOf(key);
    const target = shownKeys[index + offset];
    if (target) prefsActions.setProjectOrder(reorderGroups(shownKeys, key, target, offset === 1));
  };

  const startInExistingFolder = async () => {
    if (!hasNativeFolderDialog()) {
      showToast('info', t('sidebar.chooseProjectFolderUnavailable'));
      return;
    }
    const folder = await chooseFolderNatively(t('sidebar.useExistingFolder'));
    if (folder) await startNewSession({ groupKey: null, workDir: folder, isMobile });
  };

  const selectGroup = (group: SessionGroup, select: boolean) => {
    const ids = group.sessions.map((session) => session.id);
    if (select) store.selectSessions(ids);
    else store.deselectSessions(ids);
  };

  const selected = store.sessions.filter((session) => store.selectedSessionIds.has(session.id));
  const nothingShown = groups.every((group) => group.sessions.length === 0);

  return (
    <div className="sidebar-sessions" data-testid="session-sidebar">
      <SidebarToolbar
        search={search}
        onSearch={setSearch}
        batchMode={store.isBatchMode}
        onToggleBatch={() => (store.isBatchMode ? store.exitBatchMode() : store.enterBatchMode())}
        onRefresh={() => void store.fetchSessions()}
        refreshing={store.isLoading}
        onNewSession={() =>
          void startNewSession({ groupKey: null, workDir: activeSessionFolder(), isMobile })
        }
        onUseExistingFolder={() => void startInExistingFolder()}
      />
      {store.error && (
        <p className="sidebar-notice sidebar-notice-error" role="alert" data-testid="session-list-error">
          {t('sidebar.sessionListFailed')}{' '}
          <button type="button" className="link-button" onClick={() => void store.fetchSessions()}>
            {t('common.retry')}
          </button>
        </p>
      )}
      {needsLogin && (
        <p className="sidebar-notice">
          {t('sidebar.zelvoLoginHint')}{' '}
          <button type="button" className="link-button" onClick={() => setLoginOpen(true)}>
            {t('sidebar.signIn')}
          </button>
        </p>
      )}
      <nav className="sidebar-groups" aria-label={t('sidebar.sessionList')}>
        {groups.map((group) => (
          <SessionGroupView
            key={group.key}
            group={group}
            activeSessionId={store.activeSessionId}
            runningIds={runningIds}
            now={now}
            batchMode={store.isBatchMode}
            selectedIds={store.selectedSessionIds}
            reorderable={preferences.projectOrganization === 'recentProject'}
            onNewSession={(groupKey) =>
              void startNewSession({ groupKey, workDir: activeSessionFolder(), isMobile })
            }
            onTogglePinned={prefsActions.togglePinned}
            onHide={(key) => prefsActions.setHidden(key, true)}
            onMove={moveGroup}
            onDrop={(dragged, target, after) =>
              prefsActions.setProjectOrder(reorderGroups(shownKeys, dragged, target, after))
            }
            onSelectGroup={selectGroup}
            onOpen={(session) => openSession(session, isMobile)}
            onBatchClick={onBatchClick}
          />
        ))}
        {nothingShown && !store.isLoading && (
          <p className="sidebar-empty">{search.trim() ? t('sidebar.noMatches') : t('sidebar.noSessions')}</p>
        )}
      </nav>
      <HiddenProjects projects={projects} />
      {store.isBatchMode && (
        <BatchBar selected={selected} onDelete={() => void deleteSelected()} onExit={exitBatch} />
      )}
    </div>
  );
}
