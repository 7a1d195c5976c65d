// Publishes what the chat view needs from the session list (titles, counts, folders, project names)
// and takes back the titles a conversation gives its session.
import {
  registerConversationHost,
  publishSessionFacts,
  type SessionFacts,
} from '../../conversation/hostLinks';
import { LOCAL_PROJECT_KEY, useCloudProjectsStore } from '../../cloud/cloudProjectsStore';
import { t } from '../../i18n';
import { useSessionListStore } from './sessionListStore';

function projectNames(): Map<string, string> {
  return new Map(
    useCloudProjectsStore
      .getState()
      .projects.map((project) => [
        project.key,
        project.key === LOCAL_PROJECT_KEY ? t('zelvo.localProjectName') : project.name,
      ]),
  );
}

function publish(): void {
  const names = projectNames();
  const facts: Record<string, SessionFacts> = {};
  for (const session of useSessionListStore.getState().sessions) {
    facts[session.id] = {
      title: session.title,
      messageCount: session.messageCount,
      modifiedAt: session.modifiedAt,
      workDir: session.workDir,
      projectRoot: session.projectRoot,
      projectPath: session.projectPath,
      workDirExists: session.workDirExists,
      projectName: session.zelvoProjectKey ? names.get(session.zelvoProjectKey) : undefined,
    };
  }
  publishSessionFacts(facts);
}

useSessionListStore.subscribe((state, previous) => {
  if (state.sessions !== previous.sessions) publish();
});
useCloudProjectsStore.subscribe((state, previous) => {
  if (state.projects !== previous.projects) publish();
});
registerConversationHost({
  setSessionTitle: (sessionId, title) => useSessionListStore.getState().updateSessionTitle(sessionId, title),
});
