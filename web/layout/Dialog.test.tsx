import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n';
import { Dialog } from './Dialog';
import { focusHomeProps } from './dialogFocus';

// The browser's own parts (Escape reaching only the top-most dialog, the inert
// page behind) are checked in a real browser by the end-to-end suite; these
// cover what the component adds on top.

function Opener({ onClose = () => {} }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  const close = () => {
    onClose();
    setOpen(false);
  };
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      {open && (
        <Dialog title="Rename" onClose={close} testId="rename-dialog">
          <input aria-label="name" />
          <button type="button">save</button>
        </Dialog>
      )}
    </>
  );
}

function openDialog(): HTMLDialogElement {
  const opener = screen.getByText('open');
  opener.focus();
  fireEvent.click(opener);
  return screen.getByTestId('rename-dialog') as HTMLDialogElement;
}

beforeEach(() => setLocale('en'));

describe('Dialog', () => {
  it('opens as a named modal dialog focused on its first control, and gives the focus back when it closes', () => {
    render(<Opener />);
    const dialog = openDialog();
    expect(dialog.open).toBe(true);
    expect(dialog.parentElement).toBe(document.body);
    expect(screen.getByRole('dialog', { name: 'Rename' })).toBe(dialog);
    expect(document.activeElement).toBe(screen.getByLabelText('name'));

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));

    expect(screen.queryByTestId('rename-dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByText('open'));
  });

  it('gives the focus to the main text field when what had it is gone, with the caret where it was', () => {
    // The view behind changes while the dialog is open: the opener goes away, a new field takes its place.
    function SwappedView() {
      const [swapped, setSwapped] = useState(false);
      const [open, setOpen] = useState(true);
      return (
        <>
          {swapped ? (
            <textarea aria-label="message" defaultValue="draft text" {...focusHomeProps} />
          ) : (
            <button type="button">opener</button>
          )}
          {open && (
            <Dialog title="Sign in" onClose={() => setOpen(false)} testId="d">
              <button type="button" onClick={() => setSwapped(true)}>
                swap
              </button>
            </Dialog>
          )}
        </>
      );
    }
    render(<SwappedView />);
    fireEvent.click(screen.getByText('swap'));
    const field = screen.getByLabelText('message') as HTMLTextAreaElement;
    field.setSelectionRange(5, 5);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));

    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([5, 5]);
  });

  it('asks its owner to close on cancel (Escape) instead of closing itself', () => {
    const onClose = vi.fn();
    render(
      <Dialog title="Settings" onClose={onClose} testId="d">
        <p>body</p>
      </Dialog>,
    );
    const dialog = screen.getByTestId('d') as HTMLDialogElement;
    const cancel = new Event('cancel', { cancelable: true });
    act(() => {
      dialog.dispatchEvent(cancel);
    });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(cancel.defaultPrevented).toBe(true);
    expect(dialog.open).toBe(true);
  });

  it('keeps Escape from reaching the shortcuts of the page behind it', () => {
    const pageShortcut = vi.fn();
    document.addEventListener('keydown', pageShortcut);
    try {
      render(<Opener />);
      openDialog();
      fireEvent.keyDown(screen.getByLabelText('name'), { key: 'Escape' });
      expect(pageShortcut).not.toHaveBeenCalled();
      fireEvent.keyDown(screen.getByText('open'), { key: 'Escape' });
      expect(pageShortcut).toHaveBeenCalledTimes(1);
    } finally {
      document.removeEventListener('keydown', pageShortcut);
    }
  });

  it.each([
    // Tab order: the header's close button, then the body's controls.
    { from: 'save', shiftKey: false, to: 'close', wraps: true },
    { from: 'close', shiftKey: true, to: 'save', wraps: true },
    { from: 'name', shiftKey: true, to: 'name', wraps: false },
  ])('Tab from $from (shift: $shiftKey) wraps: $wraps', ({ from, shiftKey, to, wraps }) => {
    render(<Opener />);
    openDialog();
    const controls: Record<string, HTMLElement> = {
      name: screen.getByLabelText('name'),
      save: screen.getByText('save'),
      close: screen.getByRole('button', { name: 'Close' }),
    };
    controls[from].focus();
    const notPrevented = fireEvent.keyDown(controls[from], { key: 'Tab', shiftKey });
    // A move the browser makes on its own is left to it.
    expect(notPrevented).toBe(!wraps);
    expect(document.activeElement).toBe(controls[to]);
  });

  it.each([
    { where: 'on the backdrop', pressOutside: true, releaseOutside: true, closes: true },
    {
      where: 'starting inside and released outside (a text selection)',
      pressOutside: false,
      releaseOutside: true,
      closes: false,
    },
    { where: 'inside the dialog', pressOutside: false, releaseOutside: false, closes: false },
  ])('a click $where closes it: $closes', ({ pressOutside, releaseOutside, closes }) => {
    const onClose = vi.fn();
    render(
      <Dialog title="Settings" onClose={onClose} testId="d">
        <p>body</p>
      </Dialog>,
    );
    const dialog = screen.getByTestId('d');
    vi.spyOn(dialog, 'getBoundingClientRect').mockReturnValue(new DOMRect(100, 100, 300, 200));
    const at = (outside: boolean) =>
      outside ? { clientX: 20, clientY: 20 } : { clientX: 150, clientY: 150 };
    fireEvent.mouseDown(dialog, at(pressOutside));
    fireEvent.click(dialog, at(releaseOutside));
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });
});
