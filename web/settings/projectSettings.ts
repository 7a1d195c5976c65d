import { apiClient } from '../api/client';

/** What a session's project settings file holds and whether its allow rules apply. */
export interface ProjectSettingsReview {
  file: string;
  exists: boolean;
  sha256: string | null;
  allow: string[];
  deny: string[];
  approved: boolean;
  needsApproval: boolean;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

/** Tolerates missing fields: an odd answer shows as a file with no rules. */
export function toProjectSettingsReview(raw: unknown): ProjectSettingsReview {
  const entry = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const allow = texts(entry.allow);
  const approved = entry.approved === true;
  return {
    file: typeof entry.file === 'string' ? entry.file : '',
    exists: entry.exists === true,
    sha256: typeof entry.sha256 === 'string' ? entry.sha256 : null,
    allow,
    deny: texts(entry.deny),
    approved,
    needsApproval: !approved && allow.length > 0,
  };
}

const path = (sessionId: string) => `/api/sessions/${encodeURIComponent(sessionId)}/project-settings`;

export async function fetchProjectSettings(sessionId: string): Promise<ProjectSettingsReview> {
  return toProjectSettingsReview(await apiClient.get(path(sessionId)));
}

/** Approves the file with the content the user was shown; a 409 ApiError when it changed since. */
export async function approveProjectSettings(
  sessionId: string,
  sha256: string,
): Promise<ProjectSettingsReview> {
  return toProjectSettingsReview(await apiClient.post(`${path(sessionId)}/approve`, { sha256 }));
}
