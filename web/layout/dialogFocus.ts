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

/** Gives the focus back to what had it before the dialog opened, if that still exists. */
export function restoreFocus(previous: Element | null): void {
  if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
}
