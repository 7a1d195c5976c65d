// A prompt that needs an answer takes the focus when it appears and gives it back once answered.
import { useEffect, useRef } from 'react';

export function usePromptFocus<T extends HTMLElement>(open: boolean) {
  const container = useRef<T>(null);
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    const target = container.current?.querySelector<HTMLElement>('[data-autofocus]') ?? container.current;
    target?.focus({ preventScroll: false });
    return () => {
      // Back to where the user was, else to the composer.
      const fallback = document.querySelector<HTMLElement>('[data-testid="composer"] textarea');
      const destination = previous && previous !== document.body && document.contains(previous) ? previous : fallback;
      destination?.focus();
    };
  }, [open]);
  return container;
}
