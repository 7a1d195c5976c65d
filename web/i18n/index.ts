import { create } from 'zustand';
import { en } from './en';
import { zh } from './zh';
import { readStorage, STORAGE_KEYS, writeStorage } from '../state/storage';

export type Locale = 'en' | 'zh';
export type TranslationParams = Record<string, string | number | boolean | null | undefined>;

export const dictionaries: Record<Locale, Record<string, string>> = { en, zh };

export function isLocale(value: unknown): value is Locale {
  return value === 'en' || value === 'zh';
}

export function readStoredLocale(): Locale {
  const stored = readStorage(STORAGE_KEYS.locale);
  return isLocale(stored) ? stored : 'zh';
}

const useLocaleStore = create<{ locale: Locale }>(() => ({ locale: readStoredLocale() }));

export function getLocale(): Locale {
  return useLocaleStore.getState().locale;
}

function markDocumentLanguage(locale: Locale): void {
  document.documentElement.lang = locale === 'zh' ? 'zh-CN' : 'en';
}

/** Start-up: the document's language follows the stored choice. */
export function initializeLocale(): void {
  const locale = readStoredLocale();
  useLocaleStore.setState({ locale });
  markDocumentLanguage(locale);
}

/** Stores the language and re-renders every view that reads texts through the hook. */
export function setLocale(locale: Locale): void {
  writeStorage(STORAGE_KEYS.locale, locale);
  useLocaleStore.setState({ locale });
  markDocumentLanguage(locale);
}

export function translate(locale: Locale, key: string, params?: TranslationParams): string {
  const text = dictionaries[locale][key] ?? en[key] ?? key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (placeholder, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : placeholder,
  );
}

/** Plain form: reads the current language once. */
export function t(key: string, params?: TranslationParams): string {
  return translate(getLocale(), key, params);
}

export type Translate = typeof t;

/** Hook form: the view re-renders when the language changes. */
export function useT(): Translate {
  const locale = useLocaleStore((state) => state.locale);
  return (key, params) => translate(locale, key, params);
}

export function useLocale(): Locale {
  return useLocaleStore((state) => state.locale);
}
