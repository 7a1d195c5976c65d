// Files dropped on the composer. In a browser the files are read; in the desktop the shell reports
// the dropped paths and the drop point, and only drops inside the composer count.
import { useRef, useState, type DragEvent } from 'react';
import { DRAG_DROP_EVENT, type DesktopDrop } from '../../api/desktop';
import { useDesktopEvent } from '../../api/useDesktopEvent';
import { pathAttachment, readFileAttachments, type ComposerAttachment } from './attachments';

export function isInside(rect: DOMRect, point: { x: number; y: number }): boolean {
  return point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;
}

export function useComposerDrop({
  enabled,
  onFiles,
}: {
  enabled: boolean;
  onFiles: (attachments: ComposerAttachment[]) => void;
}) {
  const target = useRef<HTMLFormElement>(null);
  const [over, setOver] = useState(false);

  useDesktopEvent<DesktopDrop>(DRAG_DROP_EVENT, (drop) => {
    setOver(false);
    const element = target.current;
    if (!enabled || !element || !Array.isArray(drop?.paths) || !drop.position) return;
    if (!isInside(element.getBoundingClientRect(), drop.position)) return;
    const paths = drop.paths.filter((path): path is string => typeof path === 'string' && path !== '');
    if (paths.length > 0) onFiles(paths.map(pathAttachment));
  });

  const carriesFiles = (event: DragEvent) => [...event.dataTransfer.types].includes('Files');

  return {
    target,
    over,
    onDragOver: (event: DragEvent) => {
      if (!enabled || !carriesFiles(event)) return;
      event.preventDefault();
      setOver(true);
    },
    onDragLeave: () => setOver(false),
    onDrop: (event: DragEvent) => {
      setOver(false);
      if (!enabled || !carriesFiles(event)) return;
      event.preventDefault();
      const files = [...event.dataTransfer.files];
      // In the desktop the shell reports the paths itself; the page reads files only in a browser.
      if (files.length === 0 || isDesktopDropHandledByShell()) return;
      readFileAttachments(files)
        .then(onFiles)
        .catch((error: unknown) => console.warn('[attachments] Failed to read dropped files', error));
    },
  };
}

function isDesktopDropHandledByShell(): boolean {
  return typeof window !== 'undefined' && !!window.__ZELVO__;
}
