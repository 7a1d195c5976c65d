import type { Locale, Translate } from '../../i18n';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "just now", "{n}m ago", "{n}h ago", "{n}d ago", then a date in the interface language. */
export function relativeAge(iso: string, now: number, t: Translate, locale: Locale): string {
  const time = Date.parse(iso);
  if (Number.isNaN(time)) return '';
  // A clock slightly ahead of ours still reads as "just now", not as a negative age.
  const elapsed = Math.max(0, now - time);
  if (elapsed < MINUTE) return t('session.timeJustNow');
  if (elapsed < HOUR) return t('session.timeMinutesAgo', { n: Math.floor(elapsed / MINUTE) });
  if (elapsed < DAY) return t('session.timeHoursAgo', { n: Math.floor(elapsed / HOUR) });
  if (elapsed < 30 * DAY) return t('session.timeDaysAgo', { n: Math.floor(elapsed / DAY) });
  return new Date(time).toLocaleDateString(locale === 'zh' ? 'zh-CN' : 'en');
}
