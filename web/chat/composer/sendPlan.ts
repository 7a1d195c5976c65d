// Turning what the composer holds into what is sent, or into a panel or settings tab.
import type { Attachment } from '../../conversation/types';
import { wireAttachment, type ComposerAttachment } from './attachments';
import { buildReferenceBlock, referenceAttachments, type ContextReference } from './references';
import { commandHandling, type CommandHandling } from './slashCommands';

export type SendPlan =
  | { kind: 'nothing' }
  | { kind: 'local'; handling: Exclude<CommandHandling, { kind: 'send' }> }
  | {
      kind: 'send';
      content: string;
      attachments: Attachment[];
      displayContent: string;
      displayAttachments: Attachment[];
    };

/** "/name" alone (surrounding blanks allowed) that the page handles itself. */
export function localCommandOf(text: string): Exclude<CommandHandling, { kind: 'send' }> | null {
  const match = /^\/(\S+)$/.exec(text.trim());
  if (!match) return null;
  const handling = commandHandling(match[1]);
  return handling.kind === 'send' ? null : handling;
}

export function planSend(
  text: string,
  attachments: readonly ComposerAttachment[],
  references: readonly ContextReference[],
  options: { teamMember: boolean; referencesOnlyText: (count: number) => string },
): SendPlan {
  const typed = text.trim();
  if (options.teamMember) {
    if (typed === '') return { kind: 'nothing' };
  } else if (typed === '' && attachments.length === 0 && references.length === 0) {
    return { kind: 'nothing' };
  }
  const local = localCommandOf(text);
  if (local) return { kind: 'local', handling: local };

  const wire = attachments.map(wireAttachment);
  if (options.teamMember) {
    return { kind: 'send', content: typed, attachments: wire, displayContent: typed, displayAttachments: wire };
  }
  const block = buildReferenceBlock(references);
  const content = [block, typed].filter((part) => part !== '').join('\n\n');
  const displayContent = typed !== '' ? typed : references.length > 0 ? options.referencesOnlyText(references.length) : '';
  const chatSelections: Attachment[] = references
    .filter((reference) => reference.kind === 'chat-selection')
    .map((reference) => ({ type: 'file', name: reference.name, ...(reference.quote ? { quote: reference.quote } : {}) }));
  return {
    kind: 'send',
    content,
    attachments: [...wire, ...referenceAttachments(references)],
    displayContent,
    displayAttachments: [...wire, ...referenceAttachments(references), ...chatSelections],
  };
}
