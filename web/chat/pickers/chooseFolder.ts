import { isDesktopRuntime, openDialog } from '../../api/desktop';

/** The native folder dialog; null when cancelled or when it could not open (logged). */
export async function chooseFolderNatively(title: string): Promise<string | null> {
  try {
    const chosen = await openDialog({ directory: true, multiple: false, title });
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    return folder || null;
  } catch (error) {
    console.error('[DirectoryPicker] Failed to open folder dialog:', error);
    return null;
  }
}

/** The desktop has a native folder dialog; a browser uses the server-side folder browser instead. */
export function hasNativeFolderDialog(): boolean {
  return isDesktopRuntime();
}
