// The words and the main argument of a permission card, from the tool and its input.
import type { Translate } from '../../i18n';
import { lastPathSegment } from '../composer/attachments';

type Input = Record<string, unknown>;

const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export function asInput(value: unknown): Input {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Input) : {};
}

export function permissionTitle(toolName: string, input: Input, t: Translate): string {
  if (toolName === 'Edit' || toolName === 'Write') {
    const path = str(input.file_path);
    return path
      ? t('permission.allowEditFile', { toolName, fileName: lastPathSegment(path) })
      : t('permission.allowEditFileGeneric', { toolName: toolName.toLowerCase() });
  }
  if (toolName === 'Bash') return t('permission.allowBash');
  return t('permission.allowTool', { toolName });
}

export type ToolTone = 'warning' | 'brand' | 'success' | 'secondary' | 'tertiary' | 'neutral';

const TONES: Record<string, ToolTone> = {
  Bash: 'warning',
  Edit: 'brand',
  NotebookEdit: 'brand',
  Write: 'success',
  Read: 'secondary',
  Glob: 'secondary',
  Grep: 'secondary',
  WebSearch: 'secondary',
  WebFetch: 'secondary',
  Agent: 'tertiary',
  Skill: 'tertiary',
};

export function toolTone(toolName: string): ToolTone {
  return TONES[toolName] ?? 'neutral';
}

/** The one line that says what the tool will act on, and a second line where there is one. */
export function mainArgument(toolName: string, input: Input, t: Translate): { primary: string; secondary?: string } | null {
  switch (toolName) {
    case 'Bash':
      return str(input.command) !== undefined ? { primary: str(input.command)!, secondary: str(input.description) } : null;
    case 'Edit': {
      const path = str(input.file_path);
      if (path === undefined) return null;
      return { primary: path, secondary: str(input.old_string) ? t('permission.replacing') : undefined };
    }
    case 'Write':
    case 'Read':
      return str(input.file_path) !== undefined ? { primary: str(input.file_path)! } : null;
    case 'Glob':
    case 'Grep':
      return str(input.pattern) !== undefined ? { primary: str(input.pattern)! } : null;
    case 'Agent':
      return str(input.description) !== undefined ? { primary: str(input.description)! } : null;
    case 'WebSearch':
      return str(input.query) !== undefined ? { primary: str(input.query)! } : null;
    case 'WebFetch':
      return str(input.url) !== undefined ? { primary: str(input.url)! } : null;
    default:
      return null;
  }
}
