import { describe, expect, it } from 'vitest';
import { ACTIVITY_WORDS, pickActivityWord } from './activityWords';
import { deriveSessionTitle } from './autoTitle';

describe('deriveSessionTitle', () => {
  it.each([
    ['Fix the build. Then test.', 'Fix the build.'],
    ['  many   spaces\nand lines  ', 'many spaces and lines'],
    ['x'.repeat(60), `${'x'.repeat(49)}…`],
    ['<command-name>/review</command-name><command-args>PR 12</command-args>', '/review PR 12'],
    ['<system-reminder>ignore me</system-reminder> real question? yes', 'real question?'],
    ['版本号是多少？ 请告诉我', '版本号是多少？'],
    ['3.14 is pi', '3.14 is pi'],
  ])('%j → %j', (text, title) => {
    expect(deriveSessionTitle(text)).toBe(title);
  });
});

describe('activity words', () => {
  it('picks uniformly from 187 distinct words, "Thinking" when there are none', () => {
    expect(new Set(ACTIVITY_WORDS).size).toBe(187);
    expect(pickActivityWord(ACTIVITY_WORDS, () => 0)).toBe(ACTIVITY_WORDS[0]);
    expect(pickActivityWord(ACTIVITY_WORDS, () => 0.999999)).toBe(ACTIVITY_WORDS[186]);
    expect(pickActivityWord([], () => 0.5)).toBe('Thinking');
  });
});
