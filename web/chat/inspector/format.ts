// Number, duration and percentage texts of the inspector and the context meter.

/** Whole numbers at 10 % and above (or when whole), else one decimal; clamped to 0–100. */
export function formatPercent(value: number): string {
  const clamped = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  const whole = clamped >= 10 || Number.isInteger(clamped);
  return `${whole ? Math.round(clamped) : clamped.toFixed(1)}%`;
}

/** Seconds as "42s", "1m 15s" or "2m". */
export function formatDuration(seconds: number | undefined): string {
  const total = Math.max(0, Math.round(seconds ?? 0));
  if (total < 60) return `${total}s`;
  const minutes = Math.floor(total / 60);
  const rest = total % 60;
  return rest === 0 ? `${minutes}m` : `${minutes}m ${rest}s`;
}

export function formatCount(value: number | undefined, locale: string): string {
  return new Intl.NumberFormat(locale === 'zh' ? 'zh-CN' : 'en-US').format(value ?? 0);
}
