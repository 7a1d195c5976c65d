import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { dictionaries, readStoredLocale, setLocale, t, translate, useT } from '.';

describe('translate', () => {
  it('falls back from zh to en, then to the key itself', () => {
    dictionaries.en['test.enOnly'] = 'English only';
    try {
      expect(translate('zh', 'test.enOnly')).toBe('English only');
      expect(translate('zh', 'no.such.key')).toBe('no.such.key');
      expect(translate('zh', 'common.retry')).toBe('重试');
    } finally {
      delete dictionaries.en['test.enOnly'];
    }
  });

  it('replaces every occurrence of a placeholder', () => {
    dictionaries.en['test.twice'] = '{count} of {count} ({name})';
    try {
      expect(translate('en', 'test.twice', { count: 3, name: 'x' })).toBe('3 of 3 (x)');
      expect(translate('en', 'test.twice', { count: 3 })).toBe('3 of 3 ({name})');
    } finally {
      delete dictionaries.en['test.twice'];
    }
  });

  it('fills a real dictionary text', () => {
    expect(translate('en', 'session.messageCount', { count: 3 })).toBe('3 messages');
  });

  it('reads only a known stored locale, defaulting to zh', () => {
    localStorage.setItem('tavlo-locale', 'fr');
    expect(readStoredLocale()).toBe('zh');
    localStorage.setItem('tavlo-locale', 'en');
    expect(readStoredLocale()).toBe('en');
  });
});

describe('language switch', () => {
  function Label() {
    const tr = useT();
    return <span>{tr('common.retry')}</span>;
  }

  it('stores the language and re-renders hook users', () => {
    setLocale('zh');
    render(<Label />);
    expect(screen.getByText('重试')).toBeTruthy();
    act(() => setLocale('en'));
    expect(screen.getByText('Retry')).toBeTruthy();
    expect(t('common.retry')).toBe('Retry');
    expect(localStorage.getItem('tavlo-locale')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });
});
