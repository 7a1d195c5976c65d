// Composer attachments: files picked, pasted or dropped. Desktop files travel as paths; browser
// files are read into data URLs.
import type { Attachment } from '../../conversation/types';

export interface ComposerAttachment extends Attachment {
  id: string;
  name: string;
  previewUrl?: string;
}

export function newAttachmentId(now = Date.now()): string {
  return `att-${now}-${Math.random().toString(36).slice(2, 10)}`;
}

export function lastPathSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** A file of the user's machine, known by its path (desktop picker and drops). */
export function pathAttachment(path: string): ComposerAttachment {
  return { id: newAttachmentId(), type: 'file', name: lastPathSegment(path), path };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

/** Reads browser files: images become image attachments with a preview, the rest files with data. */
export async function readFileAttachments(files: readonly File[]): Promise<ComposerAttachment[]> {
  return Promise.all(
    files.map(async (file) => {
      const data = await readAsDataUrl(file);
      const image = file.type.startsWith('image/');
      return {
        id: newAttachmentId(),
        type: image ? 'image' : 'file',
        name: file.name,
        ...(file.type ? { mimeType: file.type } : {}),
        data,
        ...(image ? { previewUrl: data } : {}),
      };
    }),
  );
}

/** A clipboard image: "pasted-image-<ms>.png" with its own MIME type. */
export async function readPastedImage(file: File, now = Date.now()): Promise<ComposerAttachment> {
  const data = await readAsDataUrl(file);
  return {
    id: newAttachmentId(now),
    type: 'image',
    name: `pasted-image-${now}.png`,
    mimeType: file.type || 'image/png',
    data,
    previewUrl: data,
  };
}

/** The fields the server receives for an attachment (no local id or preview). */
export function wireAttachment(attachment: ComposerAttachment): Attachment {
  const { id: _id, previewUrl: _preview, ...wire } = attachment;
  return wire;
}
