import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { Icon } from './Icon';
import { handleMenuKeys } from './menuKeys';
import './menu.css';

export interface MenuItem {
  label: string;
  onSelect: () => void;
  /** Needed when two items share a label. */
  key?: string;
  description?: string;
  icon?: string;
  /** Set on radio-like items: true marks the current choice. */
  checked?: boolean;
  danger?: boolean;
  /** A small tag after the label (such as "Default"). */
  badge?: string;
  testId?: string;
}

export interface MenuSection {
  key: string;
  heading?: string;
  /** Shown next to the heading. */
  headingBadge?: string;
  items: MenuItem[];
}

interface MenuProps {
  label: string;
  title?: string;
  /** A flat menu; `sections` groups items under headings instead. */
  items?: MenuItem[];
  sections?: MenuSection[];
  /** A line above the items, such as why there is little to choose. */
  notice?: ReactNode;
  footer?: ReactNode;
  /** "above" opens over its control (composer), "below" under it (toolbars and rows). */
  placement?: 'above' | 'below';
  /** Viewport position for menus opened with the pointer. */
  position?: { x: number; y: number } | null;
  testId?: string;
  onClose: () => void;
}

function MenuEntry({ item, onClose }: { item: MenuItem; onClose: () => void }) {
  const classes = ['menu__item', item.checked ? 'is-checked' : '', item.danger ? 'menu__item--danger' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <button
      type="button"
      role={item.checked === undefined ? 'menuitem' : 'menuitemradio'}
      aria-checked={item.checked}
      tabIndex={-1}
      className={classes}
      data-testid={item.testId}
      onClick={() => {
        onClose();
        item.onSelect();
      }}
    >
      {item.icon && <Icon name={item.icon} />}
      <span className="menu__text">
        <span className="menu__label">
          {item.label}
          {item.badge && <span className="menu__badge">{item.badge}</span>}
        </span>
        {item.description && <span className="menu__description">{item.description}</span>}
      </span>
      {item.checked && <Icon name="check" className="menu__check" />}
    </button>
  );
}

/**
 * A menu of actions or choices: arrow keys, Home and End move, Enter chooses, Escape, Tab or a click
 * elsewhere closes, and the focus goes back to the control that opened it. The current choice takes
 * the focus first.
 */
export function Menu({
  label,
  title,
  items,
  sections,
  notice,
  footer,
  placement = 'below',
  position,
  testId,
  onClose,
}: MenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const root = menu.current;
    const checked = root?.querySelector<HTMLElement>('[aria-checked="true"]');
    (checked ?? root?.querySelector<HTMLElement>('[role^="menuitem"]'))?.focus();
    const onPointerDown = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) closeRef.current();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      if (opener && document.contains(opener)) opener.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => handleMenuKeys(event, menu.current, onClose);
  const groups = sections ?? [{ key: '', items: items ?? [] }];
  const className = ['menu', `menu--${placement}`, position ? 'menu--fixed' : ''].filter(Boolean).join(' ');

  return (
    <div
      ref={menu}
      className={className}
      style={position ? { left: position.x, top: position.y } : undefined}
      role="menu"
      aria-label={label}
      data-testid={testId}
      onKeyDown={onKeyDown}
    >
      {title && (
        <div className="menu__title" aria-hidden="true">
          {title}
        </div>
      )}
      {notice && <div className="menu__notice">{notice}</div>}
      {groups.map((group) =>
        group.heading ? (
          <div key={group.key} role="group" aria-label={group.heading} className="menu__section">
            <div className="menu__heading" aria-hidden="true">
              {group.heading}
              {group.headingBadge && <span className="menu__badge">{group.headingBadge}</span>}
            </div>
            {group.items.map((item) => (
              <MenuEntry key={item.key ?? item.label} item={item} onClose={onClose} />
            ))}
          </div>
        ) : (
          group.items.map((item) => <MenuEntry key={item.key ?? item.label} item={item} onClose={onClose} />)
        ),
      )}
      {footer}
    </div>
  );
}
