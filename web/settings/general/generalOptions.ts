// The choices of the General tab and the rules behind its editable fields.
import type { Theme } from '../../state/theme';
import type { NetworkSettings, ProxySettings } from '../userSettings';

/** Response languages in the selector's order; the empty value leaves the choice to the agent. */
export const RESPONSE_LANGUAGES: readonly { value: string; label: string }[] = [
  { value: '', label: '' }, // labelled through the dictionary: "Default (English)"
  { value: 'english', label: 'English' },
  { value: 'chinese', label: '中文 (Chinese)' },
  { value: 'japanese', label: '日本語 (Japanese)' },
  { value: 'korean', label: '한국어 (Korean)' },
  { value: 'spanish', label: 'Español (Spanish)' },
  { value: 'french', label: 'Français (French)' },
  { value: 'german', label: 'Deutsch (German)' },
  { value: 'portuguese', label: 'Português (Portuguese)' },
  { value: 'italian', label: 'Italiano (Italian)' },
  { value: 'russian', label: 'Русский (Russian)' },
  { value: 'dutch', label: 'Nederlands (Dutch)' },
  { value: 'polish', label: 'Polski (Polish)' },
  { value: 'turkish', label: 'Türkçe (Turkish)' },
  { value: 'hindi', label: 'हिन्दी (Hindi)' },
  { value: 'indonesian', label: 'Bahasa Indonesia' },
  { value: 'ukrainian', label: 'Українська (Ukrainian)' },
  { value: 'greek', label: 'Ελληνικά (Greek)' },
  { value: 'czech', label: 'Čeština (Czech)' },
  { value: 'danish', label: 'Dansk (Danish)' },
  { value: 'swedish', label: 'Svenska (Swedish)' },
  { value: 'norwegian', label: 'Norsk (Norwegian)' },
];

/** The selector's value for a stored language: an unknown one shows the first entry. */
export function responseLanguageChoice(stored: string): string {
  return RESPONSE_LANGUAGES.some((language) => language.value === stored)
    ? stored
    : RESPONSE_LANGUAGES[0].value;
}

export const WEB_SEARCH_MODES = ['auto', 'tavily', 'brave', 'hollin', 'disabled'] as const;
export const THEME_CHOICES: readonly Theme[] = ['system', 'white', 'light', 'dark'];
export const EFFORT_CHOICES = ['low', 'medium', 'high', 'max'] as const;

export const TIMEOUT_MIN_SECONDS = 5;
export const TIMEOUT_MAX_SECONDS = 600;
export const TIMEOUT_STEP_SECONDS = 30;

const clampSeconds = (seconds: number) =>
  Math.min(TIMEOUT_MAX_SECONDS, Math.max(TIMEOUT_MIN_SECONDS, seconds));

/** Whole seconds shown for a stored time-out, inside the allowed range (1000 ms shows 5). */
export function timeoutSeconds(milliseconds: number): number {
  return clampSeconds(Math.round(milliseconds / 1000));
}

/** "-30"/"+30" from what is typed; unreadable text steps from the stored value. */
export function stepTimeout(text: string, storedSeconds: number, direction: 1 | -1): string {
  const current = /^\d+$/.test(text) ? Number(text) : storedSeconds;
  return String(clampSeconds(current + direction * TIMEOUT_STEP_SECONDS));
}

export interface NetworkDraft {
  mode: ProxySettings['mode'];
  url: string;
  timeout: string; // digits as typed
}

export function networkDraftOf(network: NetworkSettings): NetworkDraft {
  return {
    mode: network.proxy.mode,
    url: network.proxy.url,
    timeout: String(timeoutSeconds(network.aiRequestTimeoutMs)),
  };
}

export type NetworkProblem = 'proxyUrlRequired' | 'proxyUrlScheme' | 'timeoutRequired' | 'timeoutRange';

/** The first problem of a draft, or null when it can be saved. */
export function networkProblem(draft: NetworkDraft): NetworkProblem | null {
  if (draft.mode === 'manual') {
    const url = draft.url.trim();
    if (url === '') return 'proxyUrlRequired';
    let protocol = '';
    try {
      protocol = new URL(url).protocol;
    } catch {
      // Not a URL at all: reported like a wrong scheme.
    }
    if (protocol !== 'http:' && protocol !== 'https:') return 'proxyUrlScheme';
  }
  const timeout = draft.timeout.trim();
  if (timeout === '') return 'timeoutRequired';
  if (!/^\d+$/.test(timeout)) return 'timeoutRange';
  const seconds = Number(timeout);
  if (seconds < TIMEOUT_MIN_SECONDS || seconds > TIMEOUT_MAX_SECONDS) return 'timeoutRange';
  return null;
}

export function networkOfDraft(draft: NetworkDraft): NetworkSettings {
  return {
    aiRequestTimeoutMs: Number(draft.timeout.trim()) * 1000,
    proxy: { mode: draft.mode, url: draft.url.trim() },
  };
}

/** Whether saving the draft would change the stored value (time-out, mode or trimmed URL). */
export function networkDraftChanged(draft: NetworkDraft, stored: NetworkSettings): boolean {
  const saved = networkDraftOf(stored);
  return (
    draft.timeout.trim() !== saved.timeout ||
    draft.mode !== saved.mode ||
    draft.url.trim() !== stored.proxy.url.trim()
  );
}
