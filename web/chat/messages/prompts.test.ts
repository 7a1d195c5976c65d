import { describe, expect, it } from 'vitest';
import { translate, type TranslationParams } from '../../i18n';
import { approval, readComputerUseRequest, refusal } from './computerUse';
import { permissionTitle } from './permissionText';
import { buildAnswers, readQuestions, recordedAnswers, toggleOption, typeCustom, type QuestionDraft } from './questionAnswers';

const en = (key: string, params?: TranslationParams) => translate('en', key, params);

describe('permission titles', () => {
  it.each([
    ['Edit', { file_path: '/w/src/deep/app.ts' }, 'Allow Vesper to Edit app.ts?'],
    ['Write', {}, 'Allow Vesper to write this file?'],
    ['Bash', { command: 'ls' }, 'Allow Vesper to run this command?'],
    ['WebFetch', { url: 'https://x' }, 'Allow Vesper to use WebFetch?'],
  ])('%s %j → %s', (tool, input, title) => {
    expect(permissionTitle(tool, input, en)).toBe(title);
  });
});

describe('questions', () => {
  const input = {
    questions: [
      { question: 'Which language?', header: 'Lang', options: [{ label: 'TS' }, { label: 'Go' }], multiSelect: false },
      { question: 'Which checks?', options: [{ label: 'lint' }, { label: 'test' }, { label: 'bench' }], multiSelect: true },
    ],
  };
  const [single, multi] = readQuestions(input);
  const empty: QuestionDraft = { chosen: [], custom: '' };

  it('reads one question given at the top level', () => {
    expect(readQuestions({ question: 'Go?', options: [{ label: 'yes', description: 'go on' }, 7] })).toEqual([
      { question: 'Go?', options: [{ label: 'yes', description: 'go on' }], multiSelect: false },
    ]);
  });

  it('single choice toggles one label; multiple choice toggles a set', () => {
    const once = toggleOption(single, empty, 'TS');
    expect(once.chosen).toEqual(['TS']);
    expect(toggleOption(single, once, 'Go').chosen).toEqual(['Go']);
    expect(toggleOption(single, once, 'TS').chosen).toEqual([]);
    const both = toggleOption(multi, toggleOption(multi, empty, 'lint'), 'test');
    expect(both.chosen).toEqual(['lint', 'test']);
    expect(toggleOption(multi, both, 'lint').chosen).toEqual(['test']);
  });

  it('cannot be submitted until every question is answered; custom text wins', () => {
    expect(buildAnswers([single, multi], [toggleOption(single, empty, 'TS'), empty])).toBeNull();
    const custom = typeCustom(toggleOption(single, empty, 'TS'), '  Rust  ');
    expect(custom.chosen).toEqual([]);
    const checks = toggleOption(multi, toggleOption(multi, empty, 'lint'), 'bench');
    expect(buildAnswers([single, multi], [custom, checks])).toEqual({
      'Which language?': 'Rust',
      'Which checks?': 'lint, bench',
    });
    // choosing an option after typing clears the text again
    expect(toggleOption(single, custom, 'Go')).toEqual({ chosen: ['Go'], custom: '' });
  });

  it.each([
    [{ answers: { a: 'x', b: 'y, z' } }, { answers: ['x', 'y, z'] }],
    ['done', { text: 'done' }],
    ['  ', null],
    [{ other: 1 }, null],
  ])('recorded result %j → %j', (result, expected) => {
    expect(recordedAnswers(result)).toEqual(expected);
  });
});

describe('computer-use answers', () => {
  const request = readComputerUseRequest({
    reason: 'fill a form',
    apps: [
      { requestedName: 'Browser', resolved: { bundleId: 'org.browser', displayName: 'Browser' }, proposedTier: 'full' },
      { requestedName: 'Mail', resolved: { bundleId: 'org.mail' }, alreadyGranted: true },
      { requestedName: 'Ghost' },
      { nope: true },
    ],
    requestedFlags: { clipboardRead: true, systemKeyCombos: false, extraFlag: true, bad: 'x' },
  });

  it('refusal grants nothing and turns every flag off', () => {
    expect(refusal()).toEqual({
      granted: [],
      denied: [],
      flags: { clipboardRead: false, clipboardWrite: false, systemKeyCombos: false },
      userConsented: false,
    });
  });

  it('approval grants resolved apps not yet granted, denies missing ones and adds requested flags', () => {
    expect(approval(request, 1234)).toEqual({
      granted: [{ bundleId: 'org.browser', displayName: 'Browser', grantedAt: 1234, tier: 'full' }],
      denied: [{ bundleId: 'Ghost', reason: 'not_installed' }],
      flags: { clipboardRead: true, clipboardWrite: false, systemKeyCombos: false, extraFlag: true },
      userConsented: true,
    });
  });
});
