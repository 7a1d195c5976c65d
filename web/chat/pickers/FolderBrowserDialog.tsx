import { useEffect, useState } from 'react';
import { IconButton } from '../../ui/IconButton';
import { browseFolder, type FolderListing } from '../../api/filesystem';
import { errorMessage } from '../../api/errors';
import { useT } from '../../i18n';
import { Dialog } from '../../layout/Dialog';
import { Icon } from '../../ui/Icon';

/** Folders of the server's machine, for browsers that have no native folder dialog. */
export function FolderBrowserDialog({
  startPath,
  onChoose,
  onClose,
}: {
  startPath: string | null;
  onChoose: (path: string) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [path, setPath] = useState<string | undefined>(startPath ?? undefined);
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    browseFolder(path)
      .then((result) => {
        if (current) setListing(result);
      })
      .catch((caught: unknown) => {
        if (current) setError(t('dirPicker.browseFailed', { error: errorMessage(caught) }));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
    // The translation function changes identity per render; the folder is what matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path]);

  const folders = (listing?.entries ?? []).filter((entry) => entry.isDirectory && !entry.isHidden);

  return (
    <Dialog title={t('dirPicker.chooseProjectFolder')} onClose={onClose} testId="folder-browser" width={560}>
      <div className="folder-browser" aria-busy={loading}>
        <div className="folder-browser-path">
          <IconButton
            icon="arrow_upward"
            label={t('dirPicker.parentFolder')}
            disabled={!listing?.parentPath}
            onClick={() => listing?.parentPath && setPath(listing.parentPath)}
          />
          <code data-testid="folder-browser-current">{listing?.currentPath ?? path ?? ''}</code>
        </div>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        {listing && !loading && folders.length === 0 ? (
          <p className="folder-browser-empty" data-testid="folder-browser-empty">
            {t('dirPicker.noSubfolders')}
          </p>
        ) : (
          <ul className="folder-browser-list" aria-label={listing?.currentPath ?? ''}>
            {folders.map((entry) => (
              <li key={entry.path}>
                <button type="button" className="folder-browser-entry" onClick={() => setPath(entry.path)}>
                  <Icon name="folder" />
                  {entry.name}
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="button-row">
          <button type="button" className="button button-secondary" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="button button-primary"
            disabled={!listing || loading}
            onClick={() => listing && onChoose(listing.currentPath)}
            data-testid="folder-browser-use"
          >
            {t('dirPicker.useThisFolder')}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
