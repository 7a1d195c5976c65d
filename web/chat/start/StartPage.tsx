import { useEffect, useState } from 'react';
import { Composer, type ComposerSend } from '../composer/Composer';
import { DRAFT_SESSION_KEY } from '../../conversation/sessionRuntime';
import { useCloudProjectsStore } from '../../cloud/cloudProjectsStore';
import { useT } from '../../i18n';
import { OfflineModelNotice, useOfflineModelIsDefault } from '../../settings/providers/AddProviderAction';
import { showToast, useUiStore } from '../../state/uiStore';
import { RepositoryLaunchOptions, type RepositoryLaunch } from '../pickers/RepositoryLaunchOptions';
import { WorkingDirectoryPicker } from '../pickers/WorkingDirectoryPicker';
import { useCloudGroupProjects } from '../sidebar/useCloudGroupProjects';
import { createErrorText } from './createErrors';
import { startSessionWithMessage } from './startSession';
import './start.css';

const NO_BRANCH: RepositoryLaunch = { branch: null, worktree: false };

/** Shown when no tab is active: pick a project and a folder, write the first message. */
export function StartPage() {
  const t = useT();
  const projects = useCloudGroupProjects();
  const needsLogin = useCloudProjectsStore((cloud) => cloud.needsLogin);
  const setLoginOpen = useUiStore((ui) => ui.setZelvoLoginModalOpen);
  const [projectKey, setProjectKey] = useState<string | null>(null);
  const [workDir, setWorkDir] = useState<string | null>(null);
  const [launch, setLaunch] = useState<RepositoryLaunch>(NO_BRANCH);
  const [sending, setSending] = useState(false);
  const offlineDefault = useOfflineModelIsDefault();

  // The first project is preselected, and a project that disappears gives way to the first again.
  useEffect(() => {
    if (!projects.some((project) => project.key === projectKey)) setProjectKey(projects[0]?.key ?? null);
  }, [projects, projectKey]);

  const send = async (message: ComposerSend): Promise<boolean> => {
    if (!projectKey || sending) return false;
    setSending(true);
    try {
      await startSessionWithMessage({
        text: message.content,
        attachments: message.attachments,
        displayContent: message.displayContent,
        displayAttachments: message.displayAttachments,
        workDir,
        launch,
        projectKey,
      });
      return true;
    } catch (error) {
      showToast('error', createErrorText(error, t));
      return false;
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="start-page" data-testid="start-page">
      <div className="start-page-inner">
        <img className="start-page-logo" src="/favicon.svg" alt="" width={48} height={48} />
        <h1 className="start-page-title">{t('empty.title')}</h1>
        <p className="start-page-subtitle">{t('empty.subtitle')}</p>
        <Composer
          sessionId={DRAFT_SESSION_KEY}
          hero
          onSend={send}
          sendDisabled={!projectKey || sending}
          workDir={workDir}
        />
        <div className="start-page-options">
          <label className="start-page-project">
            <span className="field-label">{t('empty.project')}</span>
            <select
              className="select"
              value={projectKey ?? ''}
              onChange={(event) => setProjectKey(event.target.value || null)}
              disabled={sending || projects.length === 0}
              aria-describedby="start-project-hint"
              data-testid="start-project"
            >
              {projects.length === 0 && <option value="">{t('empty.noProjects')}</option>}
              {projects.map((project) => (
                <option key={project.key} value={project.key}>
                  {project.title}
                </option>
              ))}
            </select>
          </label>
          <WorkingDirectoryPicker
            value={workDir}
            onChange={(path) => {
              setWorkDir(path);
              setLaunch(NO_BRANCH);
            }}
            disabled={sending}
          />
          {workDir && (
            <RepositoryLaunchOptions
              workDir={workDir}
              value={launch}
              onChange={setLaunch}
              disabled={sending}
            />
          )}
        </div>
        <p className="start-page-hint" id="start-project-hint">
          {t('empty.selectProjectHint')}
        </p>
        {needsLogin && projects.length === 0 && (
          <p className="start-page-hint">
            {t('empty.signInForProjects')}{' '}
            <button type="button" className="link-button" onClick={() => setLoginOpen(true)}>
              {t('sidebar.signIn')}
            </button>
          </p>
        )}
        {offlineDefault && <OfflineModelNotice testId="start-offline-notice" />}
        {sending && (
          <p className="start-page-hint" role="status">
            {t('empty.creating')}
          </p>
        )}
      </div>
    </div>
  );
}
