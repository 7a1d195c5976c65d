import { useT } from '../../i18n';
import { IconButton } from '../../ui/IconButton';
import { Icon } from '../../ui/Icon';
import type { ComposerAttachment } from './attachments';
import type { ContextReference } from './references';

const QUOTE_EXCERPT_CHARS = 40;

/** The start of a quote on one line, for a chip; the whole quote is its tooltip. */
export function quoteExcerpt(quote: string): string {
  const flat = quote.replace(/\s+/g, ' ').trim();
  return flat.length > QUOTE_EXCERPT_CHARS ? `${flat.slice(0, QUOTE_EXCERPT_CHARS)}…` : flat;
}

/** What goes with the next message: attachments and references, each removable. */
export function AttachmentChips({
  attachments,
  references,
  onRemoveAttachment,
  onRemoveReference,
}: {
  attachments: ComposerAttachment[];
  references: ContextReference[];
  onRemoveAttachment: (id: string) => void;
  onRemoveReference: (id: string) => void;
}) {
  const t = useT();
  if (attachments.length === 0 && references.length === 0) return null;
  return (
    <ul className="composer__chips" aria-label={t('composer.attachments')} data-testid="composer-attachments">
      {attachments.map((attachment) => (
        <li
          key={attachment.id}
          className="composer-chip"
          title={attachment.path ?? attachment.name}
          data-testid="composer-attachment"
          data-path={attachment.path}
        >
          {attachment.previewUrl ? (
            <img className="composer-chip__preview" src={attachment.previewUrl} alt="" />
          ) : (
            <Icon name={attachment.type === 'image' ? 'image' : 'description'} />
          )}
          <span className="composer-chip__name">{attachment.name}</span>
          <IconButton
            icon="close"
            className="composer-chip__remove"
            label={t('composer.removeAttachment', { name: attachment.name })}
            onClick={() => onRemoveAttachment(attachment.id)}
          />
        </li>
      ))}
      {references.map((reference) => {
        const fromChat = reference.kind === 'chat-selection';
        const name = fromChat
          ? reference.sourceRole === 'user'
            ? t('composer.reference.userMessage')
            : t('composer.reference.assistantMessage')
          : reference.name;
        return (
          <li
            key={reference.id}
            className="composer-chip composer-chip--reference"
            title={fromChat ? reference.quote : (reference.absolutePath ?? reference.path)}
            data-testid="composer-reference"
            data-kind={reference.kind}
          >
            <Icon name={fromChat ? 'format_quote' : reference.isDirectory ? 'folder' : 'alternate_email'} />
            <span className="composer-chip__name">{name}</span>
            {fromChat && reference.quote && (
              <span className="composer-chip__quote" data-testid="composer-reference-quote">
                {quoteExcerpt(reference.quote)}
              </span>
            )}
            <IconButton
              icon="close"
              className="composer-chip__remove"
              label={t('composer.removeAttachment', { name })}
              onClick={() => onRemoveReference(reference.id)}
            />
          </li>
        );
      })}
    </ul>
  );
}
