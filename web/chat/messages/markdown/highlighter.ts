// Syntax highlighting with highlight.js's common languages (loaded on demand).
import hljs from 'highlight.js/lib/common';

/** Highlighted HTML (highlight.js escapes the code), or null for languages it does not know. */
export function highlight(code: string, language: string): string | null {
  const name = language === '' ? null : hljs.getLanguage(language) ? language : null;
  if (!name) return null;
  try {
    return hljs.highlight(code, { language: name, ignoreIllegals: true }).value;
  } catch {
    return null;
  }
}
