import { describe, expect, it } from 'vitest';
import { translate, type Translate } from '../../i18n';
import { relativeAge } from './relativeAge';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const t: Translate = (key, params) => translate('en', key, params);

describe('relativeAge', () => {
  it.each([
    ['0 s', ago(0), 'just now'],
    ['59 s', ago(59_000), 'just now'],
    ['a clock 5 s ahead', ago(-5_000), 'just now'],
    ['60 s', ago(60_000), '1m ago'],
    ['59 min 59 s', ago(3_599_000), '59m ago'],
    ['60 min', ago(3_600_000), '1h ago'],
    ['23 h 59 min', ago(86_340_000), '23h ago'],
    ['24 h', ago(86_400_000), '1d ago'],
    ['29 d 23 h', ago(29 * 86_400_000 + 82_800_000), '29d ago'],
    ['an unparsable date', 'yesterday-ish', ''],
  ])('%s → %s', (_label, iso, expected) => {
    expect(relativeAge(iso, NOW, t, 'en')).toBe(expected);
  });

  it('shows a date in the interface language from 30 days on', () => {
    const iso = '2026-01-05T08:00:00Z';
    expect(relativeAge(iso, NOW, t, 'en')).toBe(new Date(iso).toLocaleDateString('en'));
    expect(relativeAge(iso, NOW, t, 'zh')).toBe(new Date(iso).toLocaleDateString('zh-CN'));
  });
});
