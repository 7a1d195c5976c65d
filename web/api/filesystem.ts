import { apiClient } from './client';

export interface FolderEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  isHidden: boolean;
}

export interface FolderListing {
  currentPath: string;
  parentPath: string | null;
  entries: FolderEntry[];
}

/** One folder of the server's file system; without a path the server starts at the user's home. */
export async function browseFolder(path?: string): Promise<FolderListing> {
  const query = path ? `?${new URLSearchParams({ path }).toString()}` : '';
  const result = await apiClient.get<Record<string, unknown>>(`/api/filesystem/browse${query}`);
  const entries = Array.isArray(result?.entries) ? result.entries : [];
  return {
    currentPath: typeof result?.currentPath === 'string' ? result.currentPath : (path ?? ''),
    parentPath: typeof result?.parentPath === 'string' && result.parentPath !== '' ? result.parentPath : null,
    entries: entries.flatMap((item) => {
      if (!item || typeof item !== 'object') return [];
      const entry = item as Record<string, unknown>;
      if (typeof entry.name !== 'string' || typeof entry.path !== 'string') return [];
      return [
        {
          name: entry.name,
          path: entry.path,
          isDirectory: entry.isDirectory === true || entry.type === 'directory',
          isHidden: entry.isHidden === true,
        },
      ];
    }),
  };
}
