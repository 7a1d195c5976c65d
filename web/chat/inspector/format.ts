// Number, duration and percentage texts of the inspector and the context meter.

/** Whole numbers at 10 % and above (or when whole), else one decimal; clamped to 0–100. */
export function formatPercent(value: number): string {
  const clamped = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  const whole = clamped >= 10 || Number.isInteger(clamped);
  return `${whole ? Math.round(clamped) : clamped.toFixed(1)}%`;
}

const DURATION_UNITS: Record<string, { minutes: string; seconds: string }> = {
  en: { minutes: 'm', seconds: 's' },
  zh: { minutes: ' 分', seconds: ' 秒' },
};

/** Seconds as "42s", "1m 15s" or "2m" (in Chinese "42 秒", "1 分 15 秒", "2 分"). */
export function formatDuration(seconds: number | undefined, locale = 'en'): string {
  const units = DURATION_UNITS[locale] ?? DURATION_UNITS.en;
  const total = Math.max(0, Math.round(seconds ?? 0));
  if (total < 60) return `${total}${units.seconds}`;
  const minutes = Math.floor(total / 60);
  const rest = total % 60;
  return rest === 0 ? `${minutes}${units.minutes}` : `${minutes}${units.minutes} ${rest}${units.seconds}`;
}

export function formatCount(value: number | undefined, locale: string): string {
  return new Intl.NumberFormat(locale === 'zh' ? 'zh-CN' : 'en-US').format(value ?? 0);
}
