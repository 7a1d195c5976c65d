// Focus helpers for modal dialogs. The native modal <dialog> already makes the
// rest of the page inert; these keep Tab cycling inside the dialog instead of
// leaving the page (to the browser's or the window's own controls), and pick
// the control a dialog opens on.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[contenteditable=""]',
  '[contenteditable="true"]',
  '[tabindex]',
].join(',');

/** The controls Tab reaches inside `dialog`, in order; a dialog nested inside it keeps its own. */
export function tabbableElements(dialog: HTMLDialogElement): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) =>
      element.tabIndex >= 0 &&
      element.closest('dialog') === dialog &&
      !element.closest('[inert]') &&
      element.getClientRects().length > 0,
  );
}

/**
 * Wraps Tab from the last control to the first and Shift+Tab from the first to
 * the last. Returns true when it moved the focus (the caller then prevents the
 * browser's own move).
 */
export function wrapTabFocus(dialog: HTMLDialogElement, backwards: boolean): boolean {
  const tabbables = tabbableElements(dialog);
  if (tabbables.length === 0) {
    dialog.focus();
    return true;
  }
  const first = tabbables[0];
  const last = tabbables[tabbables.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && dialog.contains(active) && active !== dialog;
  if (backwards && (!inside || active === first)) {
    last.focus();
    return true;
  }
  if (!backwards && (!inside || active === last)) {
    first.focus();
    return true;
  }
  return false;
}

/**
 * Moves the focus to the control marked `data-autofocus`, else to the first
 * control of the dialog's body, so a dialog does not open on its close button.
 */
export function focusInitialControl(dialog: HTMLDialogElement, body: HTMLElement | null): void {
  const marked = dialog.querySelector<HTMLElement>('[data-autofocus]');
  if (marked && marked.closest('dialog') === dialog) {
    marked.focus();
    return;
  }
  const firstInBody = tabbableElements(dialog).find((element) => body?.contains(element));
  firstInBody?.focus();
}

/** Marks the page's main text field: the focus goes there when what had it before a dialog is gone. */
export const FOCUS_HOME_ATTRIBUTE = 'data-focus-home';
export const focusHomeProps = { [FOCUS_HOME_ATTRIBUTE]: '' };

type TextField = HTMLTextAreaElement | HTMLInputElement;

function isTextField(element: HTMLElement): element is TextField {
  return (
    element instanceof HTMLTextAreaElement ||
    (element instanceof HTMLInputElement && element.selectionStart !== null)
  );
}

/**
 * Picks where the focus goes back to when a dialog closes: what had it before the dialog opened,
 * or, when that is gone (the view behind changed while the dialog was open) or was nothing, the
 * page's main text field. Call it before closing the dialog, and the function it returns after.
 */
export function prepareFocusReturn(previous: Element | null): () => void {
  const target =
    previous instanceof HTMLElement && previous.isConnected && previous !== document.body
      ? previous
      : document.querySelector<HTMLElement>(`[${FOCUS_HOME_ATTRIBUTE}]`);
  if (!target) return () => {};
  // Closing a modal dialog focuses the element that had the focus before it without putting the
  // caret back into it (the caret stays in the dialog), so a text field would receive keys and
  // insert none; and once it has the focus it reports that stray caret as its own. Its caret is
  // read now, while it still reports its own, and set again after the focus is back.
  const caret = isTextField(target)
    ? {
        start: target.selectionStart,
        end: target.selectionEnd,
        direction: target.selectionDirection ?? undefined,
      }
    : null;
  return () => {
    target.focus();
    if (caret && isTextField(target)) target.setSelectionRange(caret.start, caret.end, caret.direction);
  };
}
