import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { scrollTopRevealing, visibleRows, type ListGeometry } from './listWindow';

export function optionId(listId: string, index: number): string {
  return `${listId}-${index}`;
}

/** Each row's height and the list's max-height and padding, as composer.css fixes them: rows are
 * one line of fixed height, so which rows are in view is known without reading the layout. */
const ROW_HEIGHT_PX = 32;
const VIEWPORT_HEIGHT_PX = 280;
const LIST_PADDING_PX = 4;

/**
 * The list under a menu the text field drives (aria-activedescendant): the active option is
 * scrolled into view, the pointer can pick, and the footer names the keys. Only the rows in view
 * are drawn (the space of the others is kept), and the active row always is, so the field's
 * aria-activedescendant names an element; aria-setsize and aria-posinset tell screen readers
 * where in the whole list a row stands.
 */
export function ComposerListbox<T>({
  id,
  label,
  items,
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
  const [scrollTop, setScrollTop] = useState(0);
  const geometry: ListGeometry = {
    count: items.length,
    rowHeight: ROW_HEIGHT_PX,
    padding: LIST_PADDING_PX,
    viewportHeight: VIEWPORT_HEIGHT_PX,
    scrollTop,
  };

  // The scroll position is the one kept from scroll events: reading it from the list here would
  // make the browser lay the page out in the middle of the keystroke's update.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || activeIndex < 0 || activeIndex >= items.length) return;
    const next = scrollTopRevealing(activeIndex, geometry);
    if (next === scrollTop) return;
    element.scrollTop = next;
    setScrollTop(next);
  }, [activeIndex, items]); // eslint-disable-line react-hooks/exhaustive-deps

  const { first, end } = visibleRows(geometry);
  // Rows are keyed by their place among the drawn rows, not by item: a new filter or answer then
  // rewrites the rows' text instead of removing and creating every row.
  const option = (index: number, key: string, style?: CSSProperties) => {
    const item = items[index];
    const active = index === activeIndex;
    return (
      <li
        key={key}
        id={optionId(id, index)}
        role="option"
        aria-selected={active}
        aria-setsize={items.length}
        aria-posinset={index + 1}
        className={active ? 'composer-menu__item is-active' : 'composer-menu__item'}
        style={style}
        onMouseDown={(event) => event.preventDefault()}
        onMouseEnter={() => onHover(index)}
        onClick={() => onChoose(item)}
        data-testid={optionTestId}
      >
        {children(item)}
      </li>
    );
  };
  const rows: ReactNode[] = [];
  for (let index = first; index < end; index += 1) rows.push(option(index, String(index - first)));
  // Scrolled away from with the wheel: still drawn, in its own place, for aria-activedescendant.
  const activeOutside =
    activeIndex >= 0 && activeIndex < items.length && (activeIndex < first || activeIndex >= end);
  if (activeOutside) {
    const top = LIST_PADDING_PX + activeIndex * ROW_HEIGHT_PX;
    rows.push(
      option(activeIndex, 'active', {
        position: 'absolute',
        top,
        left: LIST_PADDING_PX,
        right: LIST_PADDING_PX,
      }),
    );
  }
  const spacers = {
    '--composer-menu-above': `${first * ROW_HEIGHT_PX}px`,
    '--composer-menu-below': `${(items.length - end) * ROW_HEIGHT_PX}px`,
  } as CSSProperties;

  return (
    <div className="composer-menu" data-testid={testId}>
      {items.length === 0 && empty ? (
        empty
      ) : (
        <ul
          ref={list}
          className="composer-menu__list"
          role="listbox"
          id={id}
          aria-label={label}
          // Reachable by keyboard so its scroll bar is too; the field's Tab picks an item while the
          // menu is open, so only Shift+Tab from the controls after it lands here.
          tabIndex={0}
          style={spacers}
          onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
        >
          {rows}
        </ul>
      )}
      <div className="composer-menu__footer" aria-hidden="true">
        <kbd>↑↓</kbd> {t('chat.navigate')} <kbd>Enter</kbd> {t('chat.select')} <kbd>Esc</kbd>{' '}
        {t('chat.dismiss')}
      </div>
    </div>
  );
}
