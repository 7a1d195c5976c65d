// What a notification leads to when clicked, and how a click payload is traced back to it.

export type NotificationTarget =
  { type: 'scheduled' } | { type: 'session'; sessionId: string; title?: string };

export const TARGET_EXTRA_KEY = 'tavloTarget';

export function isNotificationTarget(value: unknown): value is NotificationTarget {
  if (!value || typeof value !== 'object') return false;
  const candidate = value as Record<string, unknown>;
  if (candidate.type === 'scheduled') return true;
  return (
    candidate.type === 'session' &&
    typeof candidate.sessionId === 'string' &&
    candidate.sessionId !== '' &&
    (candidate.title === undefined || typeof candidate.title === 'string')
  );
}

/** Resolves a click payload: a target, its JSON text, or an object carrying one (directly, in extra/data, or by id). */
export function resolveTarget(
  payload: unknown,
  targetsById: ReadonlyMap<number, NotificationTarget>,
  depth = 0,
): NotificationTarget | null {
  if (depth > 4 || payload === null || payload === undefined) return null;
  if (isNotificationTarget(payload)) return payload;
  if (typeof payload === 'string') {
    try {
      return resolveTarget(JSON.parse(payload), targetsById, depth + 1);
    } catch {
      return null;
    }
  }
  if (typeof payload !== 'object') return null;
  const object = payload as Record<string, unknown>;
  const fromTarget = resolveTarget(object.target, targetsById, depth + 1);
  if (fromTarget) return fromTarget;
  for (const holder of [object.extra, object.data]) {
    if (holder && typeof holder === 'object') {
      const found = resolveTarget(
        (holder as Record<string, unknown>)[TARGET_EXTRA_KEY],
        targetsById,
        depth + 1,
      );
      if (found) return found;
    }
  }
  if (typeof object.id === 'number') return targetsById.get(object.id) ?? null;
  return null;
}
