import { useState } from 'react';
import { getAuthToken, getBaseUrl } from '../../api/client';
import { useT } from '../../i18n';
import { Dialog } from '../../layout/Dialog';

/** A file on the agent's machine, fetched through the server (with the access token in H5 mode). */
export function fileImageUrl(path: string, baseUrl = getBaseUrl(), token = getAuthToken()): string {
  const query = new URLSearchParams({ path });
  if (token) query.set('token', token);
  return `${baseUrl}/api/filesystem/file?${query.toString()}`;
}

export function ImagePreviews({ paths }: { paths: string[] }) {
  const t = useT();
  const [enlarged, setEnlarged] = useState<string | null>(null);
  if (paths.length === 0) return null;
  return (
    <div className="image-previews">
      <div className="image-previews__heading">
        {paths.length === 1 ? t('chat.images.one') : t('chat.images.many', { count: paths.length })}
      </div>
      <div className="image-previews__grid">
        {paths.map((path) => (
          <button
            key={path}
            type="button"
            className="image-previews__thumb"
            onClick={() => setEnlarged(path)}
            aria-label={t('chat.images.enlarge', { name: path })}
          >
            <img src={fileImageUrl(path)} alt={path} loading="lazy" />
          </button>
        ))}
      </div>
      {enlarged && (
        <Dialog title={enlarged} onClose={() => setEnlarged(null)} width={1000}>
          <img className="image-previews__full" src={fileImageUrl(enlarged)} alt={enlarged} />
        </Dialog>
      )}
    </div>
  );
}
