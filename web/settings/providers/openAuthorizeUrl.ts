// Opens a sign-in page outside the app: the system browser in the desktop, a new tab in a browser.
import { isDesktopRuntime, openWithSystem } from '../../api/desktop';
import { safeExternalUrl } from '../../chat/messages/markdown/safeLinks';

/** Whether the page could be opened; the caller then tells the user to open it by hand. */
export async function openAuthorizeUrl(address: string): Promise<boolean> {
  // The address comes from the server; only web addresses are handed to the system.
  const url = safeExternalUrl(address);
  if (!url || url.startsWith('mailto:')) return false;
  if (isDesktopRuntime()) {
    try {
      await openWithSystem(url);
      return true;
    } catch {
      return false;
    }
  }
  const opened = window.open(url, '_blank');
  if (!opened) return false;
  // The sign-in page must not be able to script this window.
  opened.opener = null;
  return true;
}
