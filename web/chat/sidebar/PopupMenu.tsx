import { useEffect, useRef, type KeyboardEvent } from 'react';
import { handleMenuKeys } from '../../ui/menuKeys';

export interface MenuItem {
  label: string;
  onSelect: () => void;
  danger?: boolean;
  checked?: boolean;
  testId?: string;
}

interface PopupMenuProps {
  label: string;
  items: MenuItem[];
  /** Viewport position for menus opened with the pointer; without one the menu sits under its anchor. */
  position?: { x: number; y: number } | null;
  onClose: () => void;
}

/** A small menu: arrow keys move, Enter chooses, Escape or a click elsewhere closes and returns focus. */
export function PopupMenu({ label, items, position, onClose }: PopupMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    menuRef.current?.querySelector<HTMLElement>('[role^="menuitem"]')?.focus();
    const onPointerDown = (event: PointerEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      if (previous && document.contains(previous)) previous.focus();
    };
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => handleMenuKeys(event, menuRef.current, onClose);

  return (
    <div
      ref={menuRef}
      className={position ? 'popup-menu popup-menu-fixed' : 'popup-menu'}
      style={position ? { left: position.x, top: position.y } : undefined}
      role="menu"
      aria-label={label}
      onKeyDown={onKeyDown}
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role={item.checked === undefined ? 'menuitem' : 'menuitemradio'}
          aria-checked={item.checked}
          tabIndex={-1}
          className={item.danger ? 'popup-menu-item popup-menu-item-danger' : 'popup-menu-item'}
          data-testid={item.testId}
          onClick={() => {
            onClose();
            item.onSelect();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
