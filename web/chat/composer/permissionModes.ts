// The permission modes the picker offers, their texts and icons.

export interface PermissionModeInfo {
  value: string;
  icon: string;
  /** Dictionary keys: menu label, short label on the pill, description. */
  labelKey: string;
  shortKey: string;
  descriptionKey: string;
  offered: boolean;
}

const mode = (value: string, icon: string, offered = true): PermissionModeInfo => ({
  value,
  icon,
  labelKey: `permissionMode.${value}.label`,
  shortKey: `permissionMode.${value}.short`,
  descriptionKey: `permissionMode.${value}.description`,
  offered,
});

export const PERMISSION_MODES: readonly PermissionModeInfo[] = [
  mode('default', 'verified_user'),
  mode('acceptEdits', 'bolt'),
  mode('plan', 'architecture'),
  mode('bypassPermissions', 'gavel'),
  mode('dontAsk', 'gavel', false),
];

export function permissionModeInfo(value: string): PermissionModeInfo {
  return PERMISSION_MODES.find((entry) => entry.value === value) ?? PERMISSION_MODES[0];
}

/** Splits a text on <strong>…</strong>, the only markup these texts carry; the rest stays text. */
export function strongRuns(text: string): { text: string; strong: boolean }[] {
  const runs: { text: string; strong: boolean }[] = [];
  const pattern = /<strong>(.*?)<\/strong>/g;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > last) runs.push({ text: text.slice(last, match.index), strong: false });
    runs.push({ text: match[1], strong: true });
    last = match.index + match[0].length;
  }
  if (last < text.length) runs.push({ text: text.slice(last), strong: false });
  return runs;
}
