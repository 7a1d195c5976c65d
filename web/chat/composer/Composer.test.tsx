import { act, fireEvent, render, screen } from '@testing-library/react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  composerDraftOf,
  queueComposerInsertion,
  setComposerDraft,
  useConversationStore,
} from '../../conversation/conversationStore';
import { defaultConversationState } from '../../conversation/types';
import { resetDraftCache } from '../../conversation/composerDrafts';
import { setLocale } from '../../i18n';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { Composer } from './Composer';
import { readInsertion } from './insertion';
import { sessionReferences, useReferenceStore } from './referenceStore';

/** Types the way the browser does: the field's value changes, then "input" fires. */
function typeInto(field: HTMLTextAreaElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

/** Resolves as soon as the composer's field is in the document, before React's passive effects run. */
function fieldInserted(container: HTMLElement): Promise<HTMLTextAreaElement> {
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      const field = container.querySelector('textarea');
      if (!field) return;
      observer.disconnect();
      resolve(field);
    });
    observer.observe(container, { childList: true, subtree: true });
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

beforeEach(() => {
  setLocale('en');
  localStorage.clear();
  resetDraftCache();
  stubFetch((method, path) => jsonResponse(404, { message: `${method} ${path}` }));
});

describe('composer draft', () => {
  let root: Root | null = null;
  afterEach(() => {
    const mounted = root;
    root = null;
    if (mounted) act(() => mounted.unmount());
  });

  it.each([
    ['no draft', null],
    ['an older draft', 'older words'],
  ])('keeps what is typed right after the conversation opens (%s)', async (_case, older) => {
    if (older) setComposerDraft('s-open', { input: older, attachments: [] });
    const container = document.createElement('div');
    document.body.append(container);
    // Rendered the way the page opens a conversation: outside any event, so React runs the
    // effects of the first render a little later, and a keystroke can come first.
    const previous = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      root = createRoot(container);
      const inserted = fieldInserted(container);
      root.render(<Composer sessionId="s-open" />);
      const field = await inserted;
      typeInto(field, '/doctor');
      await settle();
      expect(field.value).toBe('/doctor');
      expect(composerDraftOf('s-open')?.input).toBe('/doctor');
    } finally {
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = previous;
    }
  });

  it('moves each session its own draft when another session becomes active', () => {
    setComposerDraft('s-b', { input: 'for b', attachments: [] });
    const { rerender } = render(<Composer sessionId="s-a" />);
    const field = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    act(() => typeInto(field, 'for a'));
    rerender(<Composer sessionId="s-b" />);
    expect(field.value).toBe('for b');
    act(() => typeInto(field, 'for b, more'));
    rerender(<Composer sessionId="s-a" />);
    expect(field.value).toBe('for a');
    expect(composerDraftOf('s-b')?.input).toBe('for b, more');
  });
});

describe('slash menu over many commands', () => {
  it('keeps the field naming a drawn option while the keys move through the list', () => {
    const slashCommands = Array.from({ length: 500 }, (_, index) => ({
      name: `task-${index}`,
      description: `Task ${index}`,
    }));
    useConversationStore.setState((store) => ({
      sessions: { ...store.sessions, 's-many': { ...defaultConversationState(), slashCommands } },
    }));
    render(<Composer sessionId="s-many" />);
    const field = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    act(() => typeInto(field, '/task'));
    const named = () => document.getElementById(field.getAttribute('aria-activedescendant') ?? '');

    expect(named()?.textContent).toContain('/task-0');
    fireEvent.keyDown(field, { key: 'ArrowUp' }); // wraps to the last command
    expect(named()?.textContent).toContain('/task-499');
    expect(named()?.getAttribute('aria-posinset')).toBe('500');
    expect(named()?.getAttribute('aria-setsize')).toBe('500');
    fireEvent.keyDown(field, { key: 'Tab' });
    expect(field.value).toBe('/task-499 ');
  });

  it('makes the first option active again when the filter changes', () => {
    const slashCommands = ['task-1', 'task-10', 'task-11'].map((name) => ({ name, description: name }));
    useConversationStore.setState((store) => ({
      sessions: { ...store.sessions, 's-refilter': { ...defaultConversationState(), slashCommands } },
    }));
    render(<Composer sessionId="s-refilter" />);
    const field = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    const named = () => document.getElementById(field.getAttribute('aria-activedescendant') ?? '');
    act(() => typeInto(field, '/task-'));
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(named()?.textContent).toContain('/task-11');

    act(() => typeInto(field, '/task-1'));
    expect(named()?.textContent).toContain('/task-1');
    expect(named()?.getAttribute('aria-posinset')).toBe('1');
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(named()?.textContent).toContain('/task-10');
  });
});

describe('insertion requests', () => {
  const insertionOf = (sessionId: string) =>
    useConversationStore.getState().sessions[sessionId]?.composerInsertion;

  it('puts the text in at the caret, attaches the reference, takes the focus, and is consumed once', () => {
    useReferenceStore.setState({ bySession: {} });
    setComposerDraft('s-ins', { input: 'look at this one', attachments: [] });
    render(<Composer sessionId="s-ins" />);
    const field = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    field.setSelectionRange(7, 7); // after "look at"
    field.blur();

    act(() =>
      queueComposerInsertion('s-ins', {
        text: '@src/main.ts',
        reference: { kind: 'file', path: 'src/main.ts', name: 'main.ts' },
      }),
    );
    expect(field.value).toBe('look at @src/main.ts this one');
    expect(field.selectionStart).toBe('look at @src/main.ts'.length);
    expect(document.activeElement).toBe(field);
    expect(sessionReferences('s-ins')).toEqual([
      expect.objectContaining({ kind: 'file', path: 'src/main.ts' }),
    ]);
    expect(insertionOf('s-ins')).toBeNull();

    // Another change of the session's state does not insert it again.
    act(() =>
      useConversationStore.setState((store) => ({
        sessions: { ...store.sessions, 's-ins': { ...store.sessions['s-ins'], chatState: 'idle' } },
      })),
    );
    expect(field.value).toBe('look at @src/main.ts this one');
  });

  it("waits for its own session's composer", () => {
    const { rerender } = render(<Composer sessionId="s-shown" />);
    const field = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    act(() => queueComposerInsertion('s-later', { text: 'quoted' }));
    expect(field.value).toBe('');
    expect(insertionOf('s-later')).not.toBeNull();

    rerender(<Composer sessionId="s-later" />);
    expect(field.value).toBe('quoted');
    expect(insertionOf('s-later')).toBeNull();
  });

  it.each([
    ['no fields', {}, { text: '', reference: null }],
    ['text that is not text', { text: 42 }, { text: '', reference: null }],
    [
      'a reference of an unknown kind',
      { reference: { kind: 'url', path: 'x', name: 'x' } },
      { text: '', reference: null },
    ],
    [
      'a reference without a name',
      { reference: { kind: 'file', path: 'a.ts' } },
      { text: '', reference: null },
    ],
    [
      'a chat quote with a malformed role and line',
      {
        text: 'why?',
        reference: {
          kind: 'chat-selection',
          path: '',
          name: 'User message',
          quote: 'q',
          sourceRole: 'bot',
          lineStart: -1,
        },
      },
      {
        text: 'why?',
        reference: {
          id: expect.any(String),
          kind: 'chat-selection',
          path: '',
          name: 'User message',
          quote: 'q',
        },
      },
    ],
  ])('takes only the well-formed parts of %s', (_case, fields, expected) => {
    expect(readInsertion({ nonce: 1, ...fields })).toEqual(expected);
  });
});
