// The input area under the chat and on the start page: text, attachments, "@" mentions, the slash
// menu, model and permission pickers, the context ring, and Run / Stop.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { translate, useLocale, useT } from '../../i18n';
import { useUiStore } from '../../state/uiStore';
import { focusHomeProps } from '../../layout/dialogFocus';
import { Icon } from '../../ui/Icon';
import {
  clearComposerDraft,
  clearComposerInsertion,
  composerDraftOf,
  sendMessage,
  setComposerDraft,
  stopGeneration,
  useConversationStore,
} from '../../conversation/conversationStore';
import { conversationHost } from '../../conversation/hostLinks';
import type { Attachment, SlashCommand } from '../../conversation/types';
import { getSessionModelChoice } from '../../conversation/sessionRuntime';
import { openPanel } from '../inspector/panelStore';
import { AttachmentChips } from './AttachmentChips';
import { pathAttachment, readPastedImage, type ComposerAttachment } from './attachments';
import { ComposerPlusMenu } from './ComposerPlusMenu';
import { ContextMeter } from './ContextMeter';
import { MentionMenu, MENTION_MENU_ID, mentionOptionId } from './MentionMenu';
import { relativeToWorkDir, useMentionSearch, type MentionEntry } from './mentionSearch';
import { ModelPicker } from './ModelPicker';
import { PermissionModePicker } from './PermissionModePicker';
import {
  clearSessionReferences,
  addSessionReference,
  newReferenceId,
  removeSessionReference,
  sessionReferences,
  useSessionReferences,
} from './referenceStore';
import { readInsertion } from './insertion';
import { planSend } from './sendPlan';
import { filterSlashCommands, indexSlashCommands, mergeSlashCommands } from './slashCommands';
import { SlashMenu, SLASH_MENU_ID, slashOptionId } from './SlashMenu';
import {
  insertAtCaret,
  insertSlash,
  mentionTokenAt,
  removeToken,
  replaceToken,
  slashTokenAt,
} from './tokens';
import { useComposerDrop } from './useComposerDrop';
import './composer.css';

const MAX_FIELD_HEIGHT_PX = 200;
/** Where the browser grows the field with its text (composer.css), nothing is measured while typing. */
const FIELD_SIZES_ITSELF =
  typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('field-sizing', 'content');
const EMPTY_COMMANDS: SlashCommand[] = [];

export interface ComposerSend {
  content: string;
  attachments: Attachment[];
  displayContent: string;
  displayAttachments: Attachment[];
}

export interface ComposerProps {
  sessionId: string;
  /** The large form of the start page and of a conversation without messages. */
  hero?: boolean;
  /** Sends somewhere else than the session's socket; the composer clears only when it resolves true. */
  onSend?: (message: ComposerSend) => Promise<boolean>;
  /** Sending is not possible yet (for example no project chosen, or the folder is still being read). */
  sendDisabled?: boolean;
  /** The folder "@" searches and the bypass confirmation names. */
  workDir?: string | null;
  /** The session points to a folder that no longer exists. */
  workDirMissing?: boolean;
}

interface Cursor {
  text: string;
  position: number;
}

function draftOf(sessionId: string) {
  const draft = composerDraftOf(sessionId);
  return {
    text: draft?.input ?? '',
    attachments: (draft?.attachments as ComposerAttachment[] | undefined) ?? [],
  };
}

function useDraftState(sessionId: string) {
  const [text, setText] = useState(() => draftOf(sessionId).text);
  const [attachments, setAttachments] = useState<ComposerAttachment[]>(() => draftOf(sessionId).attachments);
  // The session's draft is loaded while rendering, never from an effect: an effect may run after
  // the first keystrokes (a page busy opening the conversation) and would put the older draft back.
  // The previous session's draft is already stored below, as every change is.
  const [draftSession, setDraftSession] = useState(sessionId);
  if (draftSession !== sessionId) {
    const draft = draftOf(sessionId);
    setDraftSession(sessionId);
    setText(draft.text);
    setAttachments(draft.attachments);
  }

  // Stored (coalesced) while typing, so a reload keeps it too.
  useEffect(() => {
    setComposerDraft(sessionId, { input: text, attachments });
  }, [sessionId, text, attachments]);

  return { text, setText, attachments, setAttachments };
}

export function Composer({
  sessionId,
  hero = false,
  onSend,
  sendDisabled = false,
  workDir = null,
  workDirMissing = false,
}: ComposerProps) {
  const t = useT();
  const openSettings = useUiStore((ui) => ui.openSettings);
  const chatState = useConversationStore((store) => store.sessions[sessionId]?.chatState ?? 'idle');
  const serverCommands = useConversationStore(
    (store) => store.sessions[sessionId]?.slashCommands ?? EMPTY_COMMANDS,
  );
  const prefill = useConversationStore((store) => store.sessions[sessionId]?.composerPrefill ?? null);
  const insertion = useConversationStore((store) => store.sessions[sessionId]?.composerInsertion ?? null);
  const references = useSessionReferences(sessionId);
  const teamMember = conversationHost().isTeamMember(sessionId);
  const live = !onSend;
  const busy = chatState !== 'idle';

  const { text, setText, attachments, setAttachments } = useDraftState(sessionId);
  const [cursor, setCursor] = useState<Cursor>({ text: '', position: 0 });
  const [menuDismissed, setMenuDismissed] = useState<string | null>(null);
  const [activeOption, setActiveOption] = useState({ menu: '', index: 0 });
  const [sending, setSending] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const consumedPrefill = useRef<number | null>(null);
  const consumedInsertion = useRef<number | null>(null);
  const pendingCursor = useRef<number | null>(null);

  // --- menus -------------------------------------------------------------------------------------
  const cursorValid = cursor.text === text;
  const slashToken = cursorValid ? slashTokenAt(text, cursor.position) : null;
  const mentionToken = cursorValid && !slashToken ? mentionTokenAt(text, cursor.position) : null;
  const tokenKey = slashToken ? `/${slashToken.start}` : mentionToken ? `@${mentionToken.start}` : null;
  const dismissed = tokenKey !== null && tokenKey === menuDismissed;

  // Keyed on the language, not on `t` (a new function each render): the ranking below then runs
  // only when the commands or the filter change.
  const locale = useLocale();
  const commandIndex = useMemo(
    () => indexSlashCommands(mergeSlashCommands(serverCommands, (key) => translate(locale, key))),
    [serverCommands, locale],
  );
  const slashMatches = useMemo(
    () => (slashToken && !dismissed ? filterSlashCommands(commandIndex, slashToken.filter) : []),
    [commandIndex, slashToken?.filter, dismissed], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const slashOpen = slashMatches.length > 0;
  const mentionFilter = mentionToken && !dismissed && !teamMember ? mentionToken.filter : null;
  const mention = useMentionSearch(mentionFilter, workDir);
  const mentionOpen = mentionFilter !== null;

  // The first option is active again whenever the filter changes. Derived while rendering: a reset
  // from an effect drew the menu a second time before the keystroke's frame.
  const menuKey = `${tokenKey ?? ''} ${slashToken?.filter ?? mentionFilter ?? ''}`;
  const activeIndex = activeOption.menu === menuKey ? activeOption.index : 0;
  const setActiveIndex = (index: number) => setActiveOption({ menu: menuKey, index });
  // Escape closes a menu until its token is gone (sent, erased or completed).
  useEffect(() => {
    if (tokenKey === null) setMenuDismissed(null);
  }, [tokenKey]);

  // --- field -------------------------------------------------------------------------------------
  const resize = useCallback(() => {
    const element = field.current;
    // Measuring the text's height lays the page out in the middle of every keystroke.
    if (!element || FIELD_SIZES_ITSELF) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(element.scrollHeight, MAX_FIELD_HEIGHT_PX)}px`;
  }, []);
  useLayoutEffect(() => {
    resize();
    if (pendingCursor.current !== null && field.current) {
      field.current.setSelectionRange(pendingCursor.current, pendingCursor.current);
      setCursor({ text, position: pendingCursor.current });
      pendingCursor.current = null;
    }
  }, [text, resize]);

  const writeText = (next: string, position: number) => {
    pendingCursor.current = position;
    setText(next);
  };

  // The field takes focus when the conversation starts or stops working, and on session change.
  // Before paint (a layout effect), so keys pressed as soon as the conversation shows land here.
  useLayoutEffect(() => {
    field.current?.focus();
  }, [busy, sessionId]);
  // A restored draft goes on where it ends: the caret of a newly filled field would sit before it.
  useLayoutEffect(() => {
    const element = field.current;
    if (element) element.setSelectionRange(element.value.length, element.value.length);
  }, [sessionId]);

  // Switching sessions closes every menu.
  useEffect(() => setMenuDismissed(null), [sessionId]);

  // Prefill requests (a rewound prompt) replace the composer's content once.
  useEffect(() => {
    if (!prefill || consumedPrefill.current === prefill.nonce) return;
    consumedPrefill.current = prefill.nonce;
    setAttachments(
      prefill.attachments.map((attachment) => ({
        ...pathAttachment(attachment.path ?? ''),
        ...attachment,
      })) as ComposerAttachment[],
    );
    writeText(prefill.text, prefill.text.length);
    field.current?.focus();
  }, [prefill]); // eslint-disable-line react-hooks/exhaustive-deps

  // Insertion requests (a quote or a file to ask about) go in at the caret, keeping what is there.
  useEffect(() => {
    if (!insertion || consumedInsertion.current === insertion.nonce) return;
    consumedInsertion.current = insertion.nonce;
    clearComposerInsertion(sessionId, insertion.nonce);
    const request = readInsertion(insertion);
    if (request.reference) addSessionReference(sessionId, request.reference);
    const element = field.current;
    if (request.text !== '') {
      // An unfocused field still knows where its caret was.
      const start = Math.min(element?.selectionStart ?? text.length, text.length);
      const end = Math.min(element?.selectionEnd ?? start, text.length);
      const next = insertAtCaret(text, start, end, request.text);
      writeText(next.text, next.cursor);
    }
    element?.focus();
  }, [insertion]); // eslint-disable-line react-hooks/exhaustive-deps

  // --- attachments -------------------------------------------------------------------------------
  const addAttachments = useCallback(
    (added: ComposerAttachment[]) => setAttachments((current) => [...current, ...added]),
    [setAttachments],
  );
  const removeAttachment = (id: string) => {
    setAttachments((current) => current.filter((attachment) => attachment.id !== id));
    removeSessionReference(sessionId, id);
  };
  const dropAllowed = !teamMember && !workDirMissing;
  const drop = useComposerDrop({ enabled: dropAllowed, onFiles: addAttachments });

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const images = [...event.clipboardData.items]
      .filter((item) => item.kind === 'file' && item.type.startsWith('image/'))
      .map((item) => item.getAsFile())
      .filter((file): file is File => file !== null);
    if (images.length === 0) return;
    event.preventDefault();
    void Promise.all(images.map((file) => readPastedImage(file)))
      .then(addAttachments)
      .catch((error: unknown) => console.warn('[attachments] Failed to read pasted image', error));
  };

  // --- choosing from the menus -------------------------------------------------------------------
  const chooseCommand = (command: SlashCommand) => {
    if (!slashToken) return;
    const next = replaceToken(text, slashToken, `/${command.name} `);
    writeText(next.text, next.cursor);
  };

  const chooseEntry = (entry: MentionEntry) => {
    if (!mentionToken) return;
    const next = removeToken(text, mentionToken);
    writeText(next.text, next.cursor);
    addSessionReference(sessionId, {
      id: newReferenceId(),
      kind: 'file',
      path: entry.path,
      absolutePath: entry.path,
      name: entry.isDirectory ? `${entry.name}/` : entry.name,
      isDirectory: entry.isDirectory,
    });
  };

  const openFolder = (entry: MentionEntry) => {
    if (!mentionToken || !entry.isDirectory) return;
    const relative = relativeToWorkDir(entry.path, workDir) || entry.name;
    const next = replaceToken(text, mentionToken, `@${relative.replace(/\\/g, '/')}/`);
    writeText(next.text, next.cursor);
  };

  // --- sending -----------------------------------------------------------------------------------
  const clearAfterSend = () => {
    setAttachments([]);
    writeText('', 0);
    clearComposerDraft(sessionId);
    clearSessionReferences(sessionId);
    setMenuDismissed(null);
  };

  const canSend =
    !sendDisabled &&
    !sending &&
    !workDirMissing &&
    (teamMember ? text.trim() !== '' : text.trim() !== '' || attachments.length > 0 || references.length > 0);

  const send = () => {
    if (!canSend) return;
    const plan = planSend(text, attachments, sessionReferences(sessionId), {
      teamMember,
      referencesOnlyText: (count) => t('chat.contextReferencesOnly', { count }),
    });
    if (plan.kind === 'nothing') return;
    if (plan.kind === 'local') {
      if (plan.handling.kind === 'panel') openPanel(sessionId, plan.handling.panel);
      else openSettings(plan.handling.tab);
      writeText('', 0);
      return;
    }
    const message: ComposerSend = {
      content: plan.content,
      attachments: plan.attachments,
      displayContent: plan.displayContent,
      displayAttachments: plan.displayAttachments,
    };
    if (onSend) {
      setSending(true);
      void onSend(message)
        .then((sent) => sent && clearAfterSend())
        .finally(() => setSending(false));
      return;
    }
    sendMessage(sessionId, message.content, message.attachments, {
      displayContent: message.displayContent,
      displayAttachments: message.displayAttachments,
    });
    clearAfterSend();
    field.current?.focus();
  };

  // --- keys --------------------------------------------------------------------------------------
  const menuLength = slashOpen ? slashMatches.length : mentionOpen ? mention.entries.length : 0;
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if ((slashOpen || mentionOpen) && tokenKey) {
      if (event.key === 'Escape') {
        event.preventDefault();
        setMenuDismissed(tokenKey);
        return;
      }
      if (menuLength > 0) {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          const step = event.key === 'ArrowDown' ? 1 : -1;
          setActiveIndex((activeIndex + step + menuLength) % menuLength);
          return;
        }
        if ((event.key === 'Enter' && !event.shiftKey) || event.key === 'Tab') {
          event.preventDefault();
          if (slashOpen) chooseCommand(slashMatches[activeIndex] ?? slashMatches[0]);
          else chooseEntry(mention.entries[activeIndex] ?? mention.entries[0]);
          return;
        }
        if (event.key === 'ArrowRight' && mentionOpen && mention.entries[activeIndex]?.isDirectory) {
          event.preventDefault();
          openFolder(mention.entries[activeIndex]);
          return;
        }
      }
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      send();
    } else if (event.key === 'Escape' && busy && live) {
      event.preventDefault();
      stopGeneration(sessionId);
    }
  };

  const trackCursor = () => {
    const element = field.current;
    if (element) setCursor({ text: element.value, position: element.selectionStart ?? element.value.length });
  };

  const startSlash = () => {
    const element = field.current;
    const position = element?.selectionStart ?? text.length;
    const next = insertSlash(text, position);
    setMenuDismissed(null);
    writeText(next.text, next.cursor);
    element?.focus();
  };

  const activeDescendant = slashOpen
    ? slashOptionId(activeIndex)
    : mentionOpen && mention.entries.length > 0
      ? mentionOptionId(activeIndex)
      : undefined;
  const placeholder = workDirMissing ? t('composer.workspaceMissing') : t('composer.placeholder');
  const modelKey = JSON.stringify(getSessionModelChoice(sessionId));

  return (
    <form
      className={`composer${hero ? ' composer--hero' : ''}${drop.over ? ' composer--drop' : ''}`}
      onSubmit={(event) => {
        event.preventDefault();
        send();
      }}
      ref={drop.target}
      onDragOver={(event: DragEvent) => drop.onDragOver(event)}
      onDragLeave={drop.onDragLeave}
      onDrop={(event: DragEvent) => drop.onDrop(event)}
      data-testid="composer"
    >
      {slashOpen && (
        <SlashMenu
          commands={slashMatches}
          activeIndex={activeIndex}
          onChoose={chooseCommand}
          onHover={setActiveIndex}
        />
      )}
      {mentionOpen && !slashOpen && (
        <MentionMenu
          entries={mention.entries}
          loading={mention.loading}
          workDir={workDir}
          activeIndex={activeIndex}
          onChoose={chooseEntry}
          onHover={setActiveIndex}
        />
      )}
      {drop.over && (
        <div className="composer__drop" aria-hidden="true">
          <strong>{t('composer.dropTitle')}</strong>
          <span>{t('composer.dropHint')}</span>
        </div>
      )}
      <AttachmentChips
        attachments={attachments}
        references={references}
        onRemoveAttachment={removeAttachment}
        onRemoveReference={(id) => removeSessionReference(sessionId, id)}
      />
      <textarea
        ref={field}
        {...focusHomeProps}
        className="composer__input"
        value={text}
        rows={hero ? 3 : 1}
        placeholder={placeholder}
        aria-label={t('composer.label')}
        aria-autocomplete="list"
        aria-controls={slashOpen ? SLASH_MENU_ID : mentionOpen ? MENTION_MENU_ID : undefined}
        aria-activedescendant={activeDescendant}
        disabled={workDirMissing}
        onChange={(event) => {
          setText(event.target.value);
          setCursor({
            text: event.target.value,
            position: event.target.selectionStart ?? event.target.value.length,
          });
        }}
        onSelect={trackCursor}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      <div className="composer__bar">
        <ComposerPlusMenu disabled={!dropAllowed} onFiles={addAttachments} onSlash={startSlash} />
        {!teamMember && <ModelPicker sessionId={sessionId} live={live} />}
        {!teamMember && <PermissionModePicker sessionId={live ? sessionId : null} workDir={workDir} />}
        <span className="composer__spacer" />
        {live && !teamMember && <ContextMeter sessionId={sessionId} modelKey={modelKey} busy={busy} />}
        {busy && live ? (
          <button
            type="button"
            className="button button-secondary composer__run"
            onClick={() => stopGeneration(sessionId)}
            title={t('composer.stopTooltip')}
            data-testid="composer-stop"
          >
            <Icon name="stop_circle" /> {t('composer.stop')}
          </button>
        ) : (
          <button
            type="submit"
            className="button button-primary composer__run"
            disabled={!canSend}
            data-testid="composer-send"
          >
            <Icon name="send" /> {teamMember ? t('composer.send') : t('composer.run')}
          </button>
        )}
      </div>
    </form>
  );
}
