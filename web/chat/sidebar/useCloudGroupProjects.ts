import { useMemo } from 'react';
import { LOCAL_PROJECT_KEY, useCloudProjectsStore } from '../../cloud/cloudProjectsStore';
import { useT } from '../../i18n';
import type { GroupProject } from './grouping';

/** The cloud projects as sidebar groups, the local project named in the interface language. */
export function useCloudGroupProjects(): GroupProject[] {
  const t = useT();
  const projects = useCloudProjectsStore((cloud) => cloud.projects);
  return useMemo(
    () =>
      projects.map((project) => ({
        key: project.key,
        title: project.key === LOCAL_PROJECT_KEY ? t('zelvo.localProjectName') : project.name,
        kind: project.kind,
        tenantName: project.tenantName,
        ownerName: project.ownerName,
      })),
    [projects, t],
  );
}
