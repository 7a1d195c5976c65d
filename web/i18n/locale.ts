// The interface language as stored on this machine. The settings store holds
// the current choice; this module only reads, writes and shows it.
import { readStorage, STORAGE_KEYS, writeStorage } from '../state/storage';

export type Locale = 'en' | 'zh';

export function isLocale(value: unknown): value is Locale {
  return value === 'en' || value === 'zh';
}

export function readStoredLocale(): Locale {
  const stored = readStorage(STORAGE_KEYS.locale);
  return isLocale(stored) ? stored : 'zh';
}

export function storeLocale(locale: Locale): void {
  writeStorage(STORAGE_KEYS.locale, locale);
}

/** Screen readers and the browser's own texts follow the document's language. */
export function markDocumentLanguage(locale: Locale): void {
  document.documentElement.lang = locale === 'zh' ? 'zh-CN' : 'en';
}
