import { useEffect, useRef, type ReactNode } from 'react';
import { useT } from '../../i18n';

export function optionId(listId: string, index: number): string {
  return `${listId}-${index}`;
}

/**
 * The list under a menu the text field drives (aria-activedescendant): the active option is
 * scrolled into view, the pointer can pick, and the footer names the keys.
 */
export function ComposerListbox<T>({
  id,
  label,
  items,
  itemKey,
  activeIndex,
  onChoose,
  onHover,
  testId,
  optionTestId,
  children,
  empty,
}: {
  id: string;
  label: string;
  items: T[];
  itemKey: (item: T) => string;
  activeIndex: number;
  onChoose: (item: T) => void;
  onHover: (index: number) => void;
  testId: string;
  optionTestId: string;
  children: (item: T) => ReactNode;
  /** Shown instead of the list when there are no items. */
  empty?: ReactNode;
}) {
  const t = useT();
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    list.current?.querySelector(`#${optionId(id, activeIndex)}`)?.scrollIntoView({ block: 'nearest' });
  }, [id, activeIndex]);
  return (
    <div className="composer-menu" data-testid={testId}>
      {items.length === 0 && empty ? (
        empty
      ) : (
        <ul ref={list} className="composer-menu__list" role="listbox" id={id} aria-label={label}>
          {items.map((item, index) => (
            <li
              key={itemKey(item)}
              id={optionId(id, index)}
              role="option"
              aria-selected={index === activeIndex}
              className={index === activeIndex ? 'composer-menu__item is-active' : 'composer-menu__item'}
              onMouseDown={(event) => event.preventDefault()}
              onMouseEnter={() => onHover(index)}
              onClick={() => onChoose(item)}
              data-testid={optionTestId}
            >
              {children(item)}
            </li>
          ))}
        </ul>
      )}
      <div className="composer-menu__footer" aria-hidden="true">
        <kbd>Up/Down</kbd> {t('chat.navigate')} <kbd>Enter</kbd> {t('chat.select')} <kbd>Esc</kbd> {t('chat.dismiss')}
      </div>
    </div>
  );
}
