import { useEffect } from 'react';

function typingInField(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element) return false;
  return element.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName);
}

/** In batch mode: Ctrl/Cmd+A (outside text fields) selects every shown session, Escape leaves. */
export function useBatchKeys(active: boolean, selectAll: () => void, exit: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if (event.key === 'Escape') {
        // A dialog or menu on top handles its own Escape first.
        if (document.querySelector('dialog[open], [role="dialog"], [role="menu"]')) return;
        event.preventDefault();
        exit();
      } else if (
        (event.ctrlKey || event.metaKey) &&
        event.key.toLowerCase() === 'a' &&
        !typingInField(event.target)
      ) {
        event.preventDefault();
        selectAll();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [active, selectAll, exit]);
}
