import { useEffect, useRef } from 'react';
import { useT } from '../../i18n';
import type { SlashCommand } from '../../conversation/types';

export const SLASH_MENU_ID = 'composer-slash-menu';

export function slashOptionId(index: number): string {
  return `${SLASH_MENU_ID}-${index}`;
}

/** The commands matching what follows "/", as a listbox the text field drives (aria-activedescendant). */
export function SlashMenu({
  commands,
  activeIndex,
  onChoose,
  onHover,
}: {
  commands: SlashCommand[];
  activeIndex: number;
  onChoose: (command: SlashCommand) => void;
  onHover: (index: number) => void;
}) {
  const t = useT();
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    list.current?.querySelector(`#${slashOptionId(activeIndex)}`)?.scrollIntoView({ block: 'nearest' });
  }, [activeIndex]);
  return (
    <div className="composer-menu" data-testid="slash-menu">
      <ul ref={list} className="composer-menu__list" role="listbox" id={SLASH_MENU_ID} aria-label={t('composer.slashMenu')}>
        {commands.map((command, index) => (
          <li
            key={command.name}
            id={slashOptionId(index)}
            role="option"
            aria-selected={index === activeIndex}
            className={index === activeIndex ? 'composer-menu__item is-active' : 'composer-menu__item'}
            onMouseDown={(event) => event.preventDefault()}
            onMouseEnter={() => onHover(index)}
            onClick={() => onChoose(command)}
            data-testid="slash-option"
          >
            <span className="composer-menu__name">/{command.name}</span>
            {command.argumentHint && <span className="composer-menu__hint">{command.argumentHint}</span>}
            <span className="composer-menu__description">{command.description}</span>
          </li>
        ))}
      </ul>
      <div className="composer-menu__footer" aria-hidden="true">
        <kbd>Up/Down</kbd> {t('chat.navigate')} <kbd>Enter</kbd> {t('chat.select')} <kbd>Esc</kbd> {t('chat.dismiss')}
      </div>
    </div>
  );
}
