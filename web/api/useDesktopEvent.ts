import { useEffect, useRef } from 'react';
import { isDesktopRuntime, listen } from './desktop';

/** Subscribes to a shell event while the component is mounted; nothing happens outside the shell. */
export function useDesktopEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!isDesktopRuntime()) return;
    let unlisten: (() => void) | null = null;
    let active = true;
    listen<T>(event, (payload) => latest.current(payload))
      .then((stop) => {
        if (active) unlisten = stop;
        else stop();
      })
      .catch((error) => console.warn(`[desktop] Failed to listen for ${event}:`, error));
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event]);
}
