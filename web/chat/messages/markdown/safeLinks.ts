// Which addresses may become clickable links, and how a click leaves the app.
import { isDesktopRuntime, openWithSystem } from '../../../api/desktop';

const SAFE_SCHEMES = ['http:', 'https:', 'mailto:'];

/** The normalised address when it is a web or mail address; null for anything else (javascript:, data:, files…). */
export function safeExternalUrl(href: string | null | undefined): string | null {
  if (!href) return null;
  // Control characters and spaces inside a scheme are a classic way to smuggle "javascript:".
  const cleaned = href.trim();
  if ([...cleaned].some((char) => char.charCodeAt(0) < 0x20)) return null;
  let url: URL;
  try {
    url = new URL(cleaned);
  } catch {
    return null;
  }
  return SAFE_SCHEMES.includes(url.protocol) ? url.toString() : null;
}

/** Opens a link outside the app window: the system browser in the desktop, a new tab in a browser. */
export function openExternalLink(href: string): boolean {
  const url = safeExternalUrl(href);
  if (!url) return false;
  if (isDesktopRuntime()) {
    openWithSystem(url).catch((error: unknown) =>
      console.warn('[links] the system refused to open a link:', error),
    );
  } else {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
  return true;
}
