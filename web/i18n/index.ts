import { useSettingsStore } from '../settings/settingsStore';
import { en } from './en';
import { markDocumentLanguage, readStoredLocale, type Locale } from './locale';
import { zh } from './zh';

export { isLocale, readStoredLocale, type Locale } from './locale';
export type TranslationParams = Record<string, string | number | boolean | null | undefined>;

export const dictionaries: Record<Locale, Record<string, string>> = { en, zh };

// The settings store holds the current language; these are shortcuts to it
// for views and modules that only translate.

export function getLocale(): Locale {
  return useSettingsStore.getState().locale;
}

/** Start-up: the store and the document's language follow the stored choice. */
export function initializeLocale(): void {
  const locale = readStoredLocale();
  useSettingsStore.setState({ locale });
  markDocumentLanguage(locale);
}

/** Stores the language and re-renders every view that reads texts through the hook. */
export function setLocale(locale: Locale): void {
  useSettingsStore.getState().setLocale(locale);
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
  const locale = useLocale();
  return (key, params) => translate(locale, key, params);
}

export function useLocale(): Locale {
  return useSettingsStore((settings) => settings.locale);
}
