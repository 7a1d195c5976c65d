import { useRef, useState } from 'react';
import { isDesktopRuntime, openDialog } from '../../api/desktop';
import { useT } from '../../i18n';
import { IconButton } from '../../ui/IconButton';
import { pathAttachment, readFileAttachments, type ComposerAttachment } from './attachments';
import { Menu } from '../../ui/Menu';

async function pickNativeFiles(): Promise<ComposerAttachment[] | null> {
  const chosen = await openDialog({ multiple: true, directory: false });
  if (chosen === null) return [];
  return (Array.isArray(chosen) ? chosen : [chosen]).map(pathAttachment);
}

/** "+": add files or photos (native picker in the desktop, file input in a browser), or start a command. */
export function ComposerPlusMenu({
  disabled,
  onFiles,
  onSlash,
}: {
  disabled: boolean;
  onFiles: (attachments: ComposerAttachment[]) => void;
  onSlash: () => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  const addFiles = async () => {
    if (isDesktopRuntime()) {
      try {
        const picked = await pickNativeFiles();
        if (picked) onFiles(picked);
        return;
      } catch {
        console.warn('[attachments] Native file picker failed; falling back to browser file input');
      }
    }
    input.current?.click();
  };

  return (
    <div className="composer-picker">
      <IconButton
        icon="add"
        label={t('composer.plus')}
        className="composer-pill composer-pill--icon"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        data-testid="composer-plus"
      />
      <input
        ref={input}
        type="file"
        multiple
        hidden
        data-testid="composer-file-input"
        onChange={(event) => {
          const files = [...(event.target.files ?? [])];
          event.target.value = '';
          if (files.length === 0) return;
          readFileAttachments(files)
            .then(onFiles)
            .catch((error: unknown) => console.warn('[attachments] Failed to read selected files', error));
        }}
      />
      {open && (
        <Menu
          placement="above"
          label={t('composer.plus')}
          onClose={() => setOpen(false)}
          items={[
            ...(disabled
              ? []
              : [
                  {
                    key: 'files',
                    icon: 'attach_file',
                    label: t('composer.addFiles'),
                    onSelect: () => void addFiles(),
                  },
                ]),
            { key: 'slash', icon: 'terminal', label: t('composer.slashCommands'), onSelect: onSlash },
          ]}
        />
      )}
    </div>
  );
}
