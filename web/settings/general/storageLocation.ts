// Rules of the data-storage choice (the shell's app mode).
import type { AppModeRecord } from '../settingsStore';

/** Where the data directory comes from; an older shell without the field is read from its mode. */
export function configDirSource(record: AppModeRecord): AppModeRecord['configDirSource'] {
  const source = (record as Partial<AppModeRecord>).configDirSource;
  if (source === 'environment' || source === 'portable' || source === 'system') return source;
  return record.mode === 'portable' ? 'portable' : 'system';
}

export const isEnvironmentLocked = (record: AppModeRecord) => configDirSource(record) === 'environment';

/** The folder field's first value: the portable folder, else the default one beside the app. */
export const initialPortableDir = (record: AppModeRecord) =>
  record.portableDir ?? record.defaultPortableDir ?? '';

/** Whether "Use This Folder and Restart" has something to do. */
export function portableSwitchIsNoop(record: AppModeRecord, folder: string): boolean {
  return record.mode === 'portable' && (record.portableDir ?? '') === folder.trim();
}

/** The data directory to show as active, when known. */
export function activeDataDir(record: AppModeRecord): string | null {
  return record.activeConfigDir ?? (record.mode === 'portable' ? record.portableDir : null);
}
