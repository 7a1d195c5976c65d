import { apiClient } from './client';

const LOGIN_TIMEOUT_MS = 90_000;

/** The cloud account as the agent server reports it. */
export interface ZelvoAccountStatus {
  loginKeyPresent: boolean;
  account: string | null;
  cloudBase: string | null;
  tenantId: string | null;
  tenantName: string | null;
  env: Record<string, unknown>;
}

export interface CloudProject {
  key: string;
  name: string;
  kind: 'own' | 'shared';
  tenantName: string | null;
  ownerName: string | null;
}

export interface CloudProjectsAnswer {
  projects: CloudProject[];
  needsLogin: boolean;
  errors: string[];
  fetchedAt: string | null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function textOrNumberOrNull(value: unknown): string | null {
  return typeof value === 'number' ? String(value) : textOrNull(value);
}

export function toAccountStatus(raw: unknown): ZelvoAccountStatus {
  const value = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    loginKeyPresent: value.loginKeyPresent === true,
    account: textOrNull(value.account),
    cloudBase: textOrNull(value.cloudBase),
    tenantId: textOrNumberOrNull(value.tenantId),
    tenantName: textOrNull(value.tenantName),
    env: value.env && typeof value.env === 'object' ? (value.env as Record<string, unknown>) : {},
  };
}

export function toProjectsAnswer(raw: unknown): CloudProjectsAnswer {
  const value = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const projects = Array.isArray(value.projects) ? value.projects : [];
  return {
    projects: projects.flatMap((item) => {
      if (!item || typeof item !== 'object') return [];
      const entry = item as Record<string, unknown>;
      if (typeof entry.key !== 'string' || entry.key === '') return [];
      return [
        {
          key: entry.key,
          name: typeof entry.name === 'string' && entry.name !== '' ? entry.name : entry.key,
          kind: entry.kind === 'shared' ? ('shared' as const) : ('own' as const),
          tenantName: textOrNull(entry.tenantName),
          ownerName: textOrNull(entry.ownerName),
        },
      ];
    }),
    needsLogin: value.needsLogin === true,
    errors: Array.isArray(value.errors)
      ? value.errors.filter((item): item is string => typeof item === 'string')
      : [],
    fetchedAt: textOrNull(value.fetchedAt),
  };
}

export async function getZelvoStatus(): Promise<ZelvoAccountStatus> {
  return toAccountStatus(await apiClient.get('/api/zelvo/status'));
}

export interface ZelvoLoginRequest {
  account: string;
  password: string;
  cloudBase?: string;
}

export async function loginZelvo(request: ZelvoLoginRequest): Promise<ZelvoAccountStatus> {
  const body: Record<string, unknown> = {
    account: request.account.trim(),
    password: request.password,
    environment: 'prod',
  };
  const cloudBase = request.cloudBase?.trim();
  if (cloudBase) body.cloudBase = cloudBase;
  return toAccountStatus(await apiClient.post('/api/zelvo/login', body, { timeout: LOGIN_TIMEOUT_MS }));
}

export async function logoutZelvo(): Promise<void> {
  await apiClient.post('/api/zelvo/logout');
}

export async function listCloudProjects(): Promise<CloudProjectsAnswer> {
  return toProjectsAnswer(await apiClient.get('/api/zelvo/projects'));
}

export async function refreshCloudProjects(): Promise<CloudProjectsAnswer> {
  return toProjectsAnswer(await apiClient.post('/api/zelvo/projects/refresh', {}));
}
