import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { Icon } from '../../ui/Icon';
import { handleMenuKeys } from '../../ui/menuKeys';

export interface Choice {
  key: string;
  label: string;
  description?: string;
  icon?: string;
  checked?: boolean;
  testId?: string;
  onSelect: () => void;
}

/**
 * A menu of choices above a composer control: arrow keys move, Enter chooses, Escape or a click
 * elsewhere closes, and the focus goes back to the control that opened it.
 */
export function ChoiceMenu({
  label,
  title,
  choices,
  footer,
  onClose,
}: {
  label: string;
  title?: string;
  choices: Choice[];
  footer?: ReactNode;
  onClose: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const items = menu.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]');
    const checked = menu.current?.querySelector<HTMLElement>('[aria-checked="true"]');
    (checked ?? items?.[0])?.focus();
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

  return (
    <div ref={menu} className="choice-menu" role="menu" aria-label={label} onKeyDown={onKeyDown}>
      {title && (
        <div className="choice-menu__title" aria-hidden="true">
          {title}
        </div>
      )}
      {choices.map((choice) => (
        <button
          key={choice.key}
          type="button"
          role={choice.checked === undefined ? 'menuitem' : 'menuitemradio'}
          aria-checked={choice.checked}
          tabIndex={-1}
          className={choice.checked ? 'choice-menu__item is-checked' : 'choice-menu__item'}
          data-testid={choice.testId}
          onClick={() => {
            onClose();
            choice.onSelect();
          }}
        >
          {choice.icon && <Icon name={choice.icon} />}
          <span className="choice-menu__text">
            <span className="choice-menu__label">{choice.label}</span>
            {choice.description && <span className="choice-menu__description">{choice.description}</span>}
          </span>
          {choice.checked && <Icon name="check" className="choice-menu__check" />}
        </button>
      ))}
      {footer}
    </div>
  );
}

/** The pill that opens a choice menu: an icon and the current choice, named for screen readers. */
export function PickerPill({
  icon,
  text,
  label,
  open,
  onToggle,
  testId,
}: {
  icon: string;
  text: string;
  label: string;
  open: boolean;
  onToggle: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      className="composer-pill"
      aria-haspopup="menu"
      aria-expanded={open}
      aria-label={label}
      onClick={onToggle}
      data-testid={testId}
    >
      <Icon name={icon} /> <span>{text}</span>
    </button>
  );
}
