import { describe, expect, it } from 'vitest';
import { splitServerFailure } from './serverFailure';

describe('splitting the server failure text', () => {
  it.each([
    ['without the marker', 'port in use', { message: 'port in use', logs: '', diagnostics: 'port in use' }],
    [
      'with the marker',
      '  agent server exited  \n\nRecent server logs:\n  line 1\nline 2  \n',
      {
        message: 'agent server exited',
        logs: 'line 1\nline 2',
        diagnostics: 'agent server exited\n\nRecent server logs:\nline 1\nline 2',
      },
    ],
    [
      'at the first marker only',
      'a\n\nRecent server logs:\nb\n\nRecent server logs:\nc',
      {
        message: 'a',
        logs: 'b\n\nRecent server logs:\nc',
        diagnostics: 'a\n\nRecent server logs:\nb\n\nRecent server logs:\nc',
      },
    ],
    [
      'with a single line break before the words',
      'a\nRecent server logs:\nb',
      { message: 'a\nRecent server logs:\nb', logs: '' },
    ],
  ])('%s', (_name, text, expected) => expect(splitServerFailure(text)).toMatchObject(expected));
});
