import { useT } from '../../i18n';
import type { SlashCommand } from '../../conversation/types';
import { ComposerListbox, optionId } from './ComposerListbox';

export const SLASH_MENU_ID = 'composer-slash-menu';

export function slashOptionId(index: number): string {
  return optionId(SLASH_MENU_ID, index);
}

/** The commands matching what follows "/". */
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
  return (
    <ComposerListbox
      id={SLASH_MENU_ID}
      label={t('composer.slashMenu')}
      items={commands}
      activeIndex={activeIndex}
      onChoose={onChoose}
      onHover={onHover}
      testId="slash-menu"
      optionTestId="slash-option"
    >
      {(command) => (
        <>
          <span className="composer-menu__name" translate="no">
            /{command.name}
          </span>
          {command.argumentHint && <span className="composer-menu__hint">{command.argumentHint}</span>}
          <span className="composer-menu__description">{command.description}</span>
        </>
      )}
    </ComposerListbox>
  );
}
