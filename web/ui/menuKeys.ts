// Keyboard of a menu of buttons: arrows, Home and End move between items; Escape and Tab close.
import type { KeyboardEvent } from 'react';

export function handleMenuKeys(event: KeyboardEvent<HTMLElement>, menu: HTMLElement | null, onClose: () => void): void {
  const entries = [...(menu?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])];
  const index = entries.indexOf(document.activeElement as HTMLElement);
  const move = (to: number) => entries[(to + entries.length) % entries.length]?.focus();
  if (event.key === 'ArrowDown') move(index + 1);
  else if (event.key === 'ArrowUp') move(index - 1);
  else if (event.key === 'Home') move(0);
  else if (event.key === 'End') move(entries.length - 1);
  else if (event.key === 'Escape' || event.key === 'Tab') onClose();
  else return;
  event.preventDefault();
  event.stopPropagation();
}
