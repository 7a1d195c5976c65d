// Computer-use approval: the request as the dialog reads it and the two answers it can send.

export interface ComputerUseApp {
  requestedName: string;
  resolved?: { bundleId: string; displayName?: string };
  alreadyGranted?: boolean;
  proposedTier?: string;
  isSentinel?: boolean;
}

export interface ComputerUseRequest {
  reason?: string;
  apps: ComputerUseApp[];
  requestedFlags: Record<string, boolean>;
  willHide?: unknown[];
  autoUnhideEnabled?: boolean;
  tccState?: { accessibility?: boolean; screenRecording?: boolean };
}

export interface ComputerUseResponse {
  granted: { bundleId: string; displayName?: string; grantedAt: number; tier?: string }[];
  denied: { bundleId: string; reason: string }[];
  flags: Record<string, boolean>;
  userConsented: boolean;
}

const DEFAULT_FLAGS = { clipboardRead: false, clipboardWrite: false, systemKeyCombos: false };

export function readComputerUseRequest(value: unknown): ComputerUseRequest {
  const raw = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const apps = Array.isArray(raw.apps)
    ? raw.apps.flatMap((item) => {
        if (!item || typeof item !== 'object') return [];
        const app = item as Record<string, unknown>;
        if (typeof app.requestedName !== 'string') return [];
        const resolved = app.resolved as Record<string, unknown> | undefined;
        return [
          {
            requestedName: app.requestedName,
            ...(resolved && typeof resolved.bundleId === 'string'
              ? {
                  resolved: {
                    bundleId: resolved.bundleId,
                    ...(typeof resolved.displayName === 'string' ? { displayName: resolved.displayName } : {}),
                  },
                }
              : {}),
            alreadyGranted: app.alreadyGranted === true,
            ...(typeof app.proposedTier === 'string' ? { proposedTier: app.proposedTier } : {}),
            isSentinel: app.isSentinel === true,
          },
        ];
      })
    : [];
  const flags =
    raw.requestedFlags && typeof raw.requestedFlags === 'object'
      ? Object.fromEntries(
          Object.entries(raw.requestedFlags as Record<string, unknown>).filter(
            (entry): entry is [string, boolean] => typeof entry[1] === 'boolean',
          ),
        )
      : {};
  const tcc = raw.tccState && typeof raw.tccState === 'object' ? (raw.tccState as Record<string, unknown>) : null;
  return {
    ...(typeof raw.reason === 'string' ? { reason: raw.reason } : {}),
    apps,
    requestedFlags: flags,
    ...(Array.isArray(raw.willHide) ? { willHide: raw.willHide } : {}),
    autoUnhideEnabled: raw.autoUnhideEnabled === true,
    ...(tcc
      ? { tccState: { accessibility: tcc.accessibility === true, screenRecording: tcc.screenRecording === true } }
      : {}),
  };
}

export function refusal(): ComputerUseResponse {
  return { granted: [], denied: [], flags: { ...DEFAULT_FLAGS }, userConsented: false };
}

export function approval(request: ComputerUseRequest, now = Date.now()): ComputerUseResponse {
  const requested = Object.fromEntries(Object.entries(request.requestedFlags).filter(([, on]) => on));
  return {
    granted: request.apps
      .filter((app) => app.resolved && !app.alreadyGranted)
      .map((app) => ({
        bundleId: app.resolved!.bundleId,
        ...(app.resolved!.displayName !== undefined ? { displayName: app.resolved!.displayName } : {}),
        grantedAt: now,
        ...(app.proposedTier !== undefined ? { tier: app.proposedTier } : {}),
      })),
    denied: request.apps
      .filter((app) => !app.resolved)
      .map((app) => ({ bundleId: app.requestedName, reason: 'not_installed' })),
    flags: { ...DEFAULT_FLAGS, ...requested },
    userConsented: true,
  };
}
