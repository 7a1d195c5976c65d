import type { ReactNode } from 'react';
import { isDesktopRuntime, openWithSystem } from '../../api/desktop';

/** A link to a web page: the system browser inside the desktop, a new tab elsewhere. */
export function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => {
        if (!isDesktopRuntime()) return;
        event.preventDefault();
        void openWithSystem(href).catch(() => {});
      }}
    >
      {children}
    </a>
  );
}
