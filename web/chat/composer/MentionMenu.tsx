import { useEffect, useRef } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { relativeToWorkDir, type MentionEntry } from './mentionSearch';

export const MENTION_MENU_ID = 'composer-mention-menu';

export function mentionOptionId(index: number): string {
  return `${MENTION_MENU_ID}-${index}`;
}

/** Files and folders matching what follows "@"; Right opens a folder, Enter or Tab chooses. */
export function MentionMenu({
  entries,
  loading,
  workDir,
  activeIndex,
  onChoose,
  onHover,
}: {
  entries: MentionEntry[];
  loading: boolean;
  workDir: string | null;
  activeIndex: number;
  onChoose: (entry: MentionEntry) => void;
  onHover: (index: number) => void;
}) {
  const t = useT();
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    list.current?.querySelector(`#${mentionOptionId(activeIndex)}`)?.scrollIntoView({ block: 'nearest' });
  }, [activeIndex]);
  return (
    <div className="composer-menu" data-testid="mention-menu">
      {entries.length === 0 ? (
        <div className="composer-menu__empty" role="status">
          {loading ? t('common.loading') : t('composer.noFiles')}
        </div>
      ) : (
        <ul ref={list} className="composer-menu__list" role="listbox" id={MENTION_MENU_ID} aria-label={t('composer.fileMenu')}>
          {entries.map((entry, index) => (
            <li
              key={entry.path}
              id={mentionOptionId(index)}
              role="option"
              aria-selected={index === activeIndex}
              className={index === activeIndex ? 'composer-menu__item is-active' : 'composer-menu__item'}
              onMouseDown={(event) => event.preventDefault()}
              onMouseEnter={() => onHover(index)}
              onClick={() => onChoose(entry)}
              data-testid="mention-option"
            >
              <Icon name={entry.isDirectory ? 'folder' : 'description'} />
              <span className="composer-menu__name">{entry.name}</span>
              <span className="composer-menu__description">{relativeToWorkDir(entry.path, workDir)}</span>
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
