import { describe, expect, it } from 'vitest';
import {
  insertAtCaret,
  insertSlash,
  mentionTokenAt,
  removeToken,
  replaceToken,
  slashTokenAt,
} from './tokens';

// "|" marks the cursor.
function at(text: string): [string, number] {
  const cursor = text.indexOf('|');
  return [text.replace('|', ''), cursor];
}

describe('the "/" being typed', () => {
  it.each([
    ['/|', ''],
    ['/com|', 'com'],
    ['fix this /rev|', 'rev'],
    ['line one\n/goal|', 'goal'],
    ['/goal some text|', null],
    ['path/to|', null],
    ['https://x|', null],
    ['/com|pact later', 'com'],
  ])('%j → %j', (input, filter) => {
    const [text, cursor] = at(input);
    expect(slashTokenAt(text, cursor)?.filter ?? null).toBe(filter);
  });
});

describe('the "@" mention being typed', () => {
  it.each([
    ['@src|', 'src'],
    ['look at @src/ma|', 'src/ma'],
    ['mail me at a@b.c|', null],
    ['@|', null],
    ['@src done|', null],
    ['\t@x|', 'x'],
  ])('%j → %j', (input, filter) => {
    const [text, cursor] = at(input);
    expect(mentionTokenAt(text, cursor)?.filter ?? null).toBe(filter);
  });
});

describe('editing around a token', () => {
  it('a chosen command replaces "/" and the filter and ends with a space', () => {
    const [text, cursor] = at('please /com| now');
    const token = slashTokenAt(text, cursor)!;
    expect(replaceToken(text, token, '/compact ')).toEqual({ text: 'please /compact  now', cursor: 16 });
  });

  it.each([
    ['look at @src| please', 'look at please', 7],
    ['@src| please', 'please', 0],
    ['look at @src|', 'look at', 7],
  ])('removing the mention in %j keeps single spacing', (input, expected, position) => {
    const [text, cursor] = at(input);
    expect(removeToken(text, mentionTokenAt(text, cursor)!)).toEqual({ text: expected, cursor: position });
  });

  it.each([
    ['|', '/', 1],
    ['hello|', 'hello /', 7],
    ['hello |', 'hello /', 7],
  ])('inserting "/" into %j', (input, expected, position) => {
    const [text, cursor] = at(input);
    expect(insertSlash(text, cursor)).toEqual({ text: expected, cursor: position });
  });

  // "[" and "]" mark the selection the insertion replaces; "|" marks where the cursor ends.
  it.each([
    ['look at[] please', 'quote', 'look at quote| please'],
    ['look at []please', '@a.ts', 'look at @a.ts| please'],
    ['[]', 'quote', 'quote|'],
    ['end[]', 'more', 'end more|'],
    ['first line\n[]', 'quote', 'first line\nquote|'],
    ['swap [this] out', 'that', 'swap that| out'],
    ['word[]', ' spaced ', 'word spaced |'],
  ])('inserting into %j the text %j', (input, inserted, expected) => {
    const start = input.indexOf('[');
    const end = input.indexOf(']') - 1;
    const text = input.replace('[', '').replace(']', '');
    const cursor = expected.indexOf('|');
    expect(insertAtCaret(text, start, end, inserted)).toEqual({ text: expected.replace('|', ''), cursor });
  });
});
