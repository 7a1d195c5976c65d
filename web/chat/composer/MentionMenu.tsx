import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { ComposerListbox, optionId } from './ComposerListbox';
import { relativeToWorkDir, type MentionEntry } from './mentionSearch';

export const MENTION_MENU_ID = 'composer-mention-menu';

export function mentionOptionId(index: number): string {
  return optionId(MENTION_MENU_ID, index);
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
  return (
    <ComposerListbox
      id={MENTION_MENU_ID}
      label={t('composer.fileMenu')}
      items={entries}
      activeIndex={activeIndex}
      onChoose={onChoose}
      onHover={onHover}
      testId="mention-menu"
      optionTestId="mention-option"
      empty={
        <div className="composer-menu__empty" role="status">
          {loading ? t('common.loading') : t('composer.noFiles')}
        </div>
      }
    >
      {(entry) => (
        <>
          <Icon name={entry.isDirectory ? 'folder' : 'description'} />
          <span className="composer-menu__name">{entry.name}</span>
          <span className="composer-menu__description">{relativeToWorkDir(entry.path, workDir)}</span>
        </>
      )}
    </ComposerListbox>
  );
}
