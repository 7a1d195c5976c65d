// Finds English words left on a screen shown in Chinese: every visible text
// (and the placeholders and labels a user reads) except names, code and paths.
import type { Page } from '@playwright/test';

/**
 * Words a Chinese screen may show: product, vendor and service names, the
 * fixed tab labels that stay in English, key-cap names and acronyms.
 */
export const ALLOWED_WORDS: readonly string[] = [
  // Names of this product and of services it talks to.
  'Zelvo', 'Agent', 'Vesper', 'Hollin', 'ChatGPT', 'OpenAI', 'OpenRouter', 'Ollama', 'DeepSeek', 'Kimi', 'Moonshot',
  'Qwen', 'Zhipu', 'MiniMax', 'Gemini', 'Google', 'Anthropic', 'GitHub', 'Git', 'Telegram', 'Feishu', 'DingTalk',
  'WeChat', 'Markdown', 'Windows', 'Linux', 'Bash', 'PowerShell', 'Beta', 'Codex', 'Pro', 'Max', 'Lite', 'Mini',
  // Fixed labels that read the same in both languages.
  'Token', 'Agents', 'Computer', 'Use',
  // Key caps.
  'Enter', 'Esc', 'Shift', 'Ctrl', 'Alt', 'Tab',
  // Acronyms.
  'API', 'MCP', 'URL', 'JSON', 'IM', 'ID', 'AI', 'UI', 'QR', 'HTTP', 'HTTPS', 'CLI', 'PR', 'OAuth', 'SSE', 'LAN', 'IP',
  'PID', 'CPU', 'GPU', 'SDK', 'UTF', 'TLS', 'SSH', 'PTY', 'WebFetch', 'WebSearch',
];

export interface Leak {
  word: string;
  text: string;
}

/**
 * The English words visible on the page now. Text inside code, preformatted
 * blocks, terminals and elements marked translate="no" (names, paths, ids) is
 * not interface text and is skipped; so is what the user typed.
 */
export async function englishLeaks(page: Page): Promise<Leak[]> {
  const found = await page.evaluate(() => {
    const SKIPPED = 'code, pre, script, style, textarea, .icon, .xterm, [translate="no"], [data-user-content]';
    const visible = (element: Element) =>
      element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
    const texts: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || parent.closest(SKIPPED) || !visible(parent)) continue;
      const text = node.textContent?.trim();
      if (text) texts.push(text);
    }
    for (const element of document.body.querySelectorAll('[placeholder], [aria-label], [title]')) {
      if (element.closest(SKIPPED) || !visible(element)) continue;
      for (const name of ['placeholder', 'aria-label', 'title']) {
        const value = element.getAttribute(name)?.trim();
        if (value) texts.push(value);
      }
    }
    return texts;
  });
  const allowed = new Set(ALLOWED_WORDS);
  const leaks: Leak[] = [];
  for (const text of found) {
    // Addresses and file names are data, not words.
    const prose = text.replace(/\b[\w.+-]+:\/\/\S+/g, ' ').replace(/\S*[/\\]\S*/g, ' ').replace(/\b[\w-]+\.\w{1,5}\b/g, ' ');
    for (const [word] of prose.matchAll(/[A-Za-z][A-Za-z']*[A-Za-z]/g)) {
      if (!allowed.has(word)) leaks.push({ word, text });
    }
  }
  return leaks;
}

/** One line per leak, for a readable failure. */
export function describeLeaks(screen: string, leaks: readonly Leak[]): string[] {
  return leaks.map((leak) => `${screen}: "${leak.word}" in "${leak.text.slice(0, 80)}"`);
}
