import {
  useId,
  useLayoutEffect,
  useRef,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { useT } from '../i18n';
import { Icon } from '../ui/Icon';
import { focusInitialControl, prepareFocusReturn, wrapTabFocus } from './dialogFocus';

export interface DialogProps {
  /** Shown in the header and read out as the dialog's name. */
  title: string;
  /** Called on Escape, the close button or a click on the backdrop; the owner then stops rendering the dialog. */
  onClose: () => void;
  children: ReactNode;
  testId?: string;
  width?: number;
  /** Whether a click beside the dialog closes it (default true); a form with unsaved input may say no. */
  closeOnBackdrop?: boolean;
  /** Extra class on the <dialog>, for dialogs with their own size rules. */
  className?: string;
}

function isOutside(dialog: HTMLDialogElement, event: ReactMouseEvent): boolean {
  // A click on the backdrop is reported on the dialog element itself; a
  // keyboard "click" on a control inside has the control as its target.
  if (event.target !== dialog) return false;
  const box = dialog.getBoundingClientRect();
  return (
    event.clientX < box.left ||
    event.clientX > box.right ||
    event.clientY < box.top ||
    event.clientY > box.bottom
  );
}

/**
 * A modal dialog on the native <dialog> element: the page behind it is inert,
 * Tab stays inside, Escape closes only the top-most open dialog, and the focus
 * returns to where it was when the dialog closes. Open it by rendering it and
 * close it by no longer rendering it.
 */
export function Dialog({
  title,
  onClose,
  children,
  testId,
  width = 720,
  closeOnBackdrop = true,
  className,
}: DialogProps) {
  const t = useT();
  const titleId = useId();
  const dialogRef = useRef<HTMLDialogElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  const pressedOutside = useRef(false);

  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    const previousFocus = document.activeElement;
    // Escape arrives as "cancel" on the top-most modal dialog only. The dialog
    // stays open until its owner stops rendering it.
    const onCancel = (event: Event) => {
      event.preventDefault();
      onCloseRef.current();
    };
    // Some browsers close a dialog without a cancelable "cancel" (repeated
    // Escape without user activation); the owner must still hear about it.
    const onNativeClose = () => onCloseRef.current();
    dialog.addEventListener('cancel', onCancel);
    dialog.addEventListener('close', onNativeClose);
    if (!dialog.open) dialog.showModal();
    focusInitialControl(dialog, bodyRef.current);
    return () => {
      dialog.removeEventListener('cancel', onCancel);
      dialog.removeEventListener('close', onNativeClose);
      const returnFocus = prepareFocusReturn(previousFocus);
      if (dialog.open) dialog.close();
      returnFocus();
    };
  }, []);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDialogElement>) => {
    const dialog = dialogRef.current;
    if (!dialog || !(event.target instanceof Element) || event.target.closest('dialog') !== dialog) return;
    if (event.key === 'Escape') {
      // Escape belongs to this dialog: shortcuts of the page behind must not act on it too.
      event.stopPropagation();
    } else if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
      if (wrapTabFocus(dialog, event.shiftKey)) event.preventDefault();
    }
  };

  return createPortal(
    <dialog
      ref={dialogRef}
      className={className ? `dialog ${className}` : 'dialog'}
      aria-labelledby={titleId}
      data-testid={testId}
      style={{ width }}
      onKeyDown={onKeyDown}
      onMouseDown={(event) => {
        pressedOutside.current = dialogRef.current !== null && isOutside(dialogRef.current, event);
      }}
      onClick={(event) => {
        const outside = dialogRef.current !== null && isOutside(dialogRef.current, event);
        if (closeOnBackdrop && outside && pressedOutside.current) onClose();
        pressedOutside.current = false;
      }}
    >
      <div className="dialog-header">
        <h2 className="dialog-title" id={titleId}>
          {title}
        </h2>
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon name="close" />
        </button>
      </div>
      <div className="dialog-body" ref={bodyRef}>
        {children}
      </div>
    </dialog>,
    document.body,
  );
}
