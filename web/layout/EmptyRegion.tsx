import type { ReactNode } from 'react';

/** A marked place that a later screen fills; it shows what belongs here, never stand-in content. */
export function EmptyRegion({ region, children }: { region: string; children: ReactNode }) {
  return (
    <div className="empty-region" data-empty-region={region}>
      {children}
    </div>
  );
}
