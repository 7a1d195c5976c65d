import { useEffect, useMemo, useState } from 'react';
import { useT } from '../../i18n';
import { highlighterLibrary } from '../messages/markdown/lazyLibraries';
import { fenceLanguage } from '../composer/references';
import { classifyDiffLine, diffWindow } from './diffLines';
import './changes.css';

type Highlighter = NonNullable<ReturnType<typeof highlighterLibrary.current>>;

/** The highlighter once loaded (on first use; it stays out of the first download). */
function useHighlighter(wanted: boolean): Highlighter | null {
  const [library, setLibrary] = useState<Highlighter | null>(() => highlighterLibrary.current());
  useEffect(() => {
    if (!wanted || library) return;
    let live = true;
    highlighterLibrary
      .get()
      .then((loaded) => live && setLibrary(loaded))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [wanted, library]);
  return library;
}

/**
 * A unified diff, one row per line: number, marker, text highlighted by the file's language.
 * Long diffs show their first lines until the user asks for all; very long ones then lose the
 * highlighting so the page stays responsive.
 */
export function DiffLines({ lines, path }: { lines: string[]; path: string }) {
  const t = useT();
  const [showAll, setShowAll] = useState(false);
  const { shown, highlight } = diffWindow(lines.length, showAll);
  const language = fenceLanguage(path);
  const library = useHighlighter(highlight && language !== '');
  const rows = useMemo(
    () =>
      lines.slice(0, shown).map((line) => {
        const parsed = classifyDiffLine(line);
        const code = parsed.kind === 'added' || parsed.kind === 'removed' || parsed.kind === 'context';
        const html = code && highlight && library ? library.highlight(parsed.text, language) : null;
        return { ...parsed, html };
      }),
    [lines, shown, highlight, library, language],
  );
  return (
    <div className="diff-view" data-testid="diff-view">
      <table className="diff-view__table">
        <tbody>
          {rows.map((row, index) => (
            <tr key={index} className={`diff-line diff-line--${row.kind}`} data-kind={row.kind}>
              <td className="diff-line__number" aria-hidden="true">
                {index + 1}
              </td>
              <td className="diff-line__marker" aria-hidden="true">
                {row.marker}
              </td>
              <td className="diff-line__text">
                {row.html !== null ? (
                  <code className="hljs" dangerouslySetInnerHTML={{ __html: row.html }} />
                ) : (
                  <code>{row.text}</code>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {lines.length > shown || showAll ? (
        <div className="diff-view__footer">
          <span>
            {showAll
              ? t('chat.diff.showingAll', { total: lines.length })
              : t('chat.diff.showingFirst', { count: shown, total: lines.length })}
          </span>{' '}
          <button type="button" className="link-button" onClick={() => setShowAll((value) => !value)}>
            {showAll ? t('chat.diff.showFewer') : t('chat.diff.showAll')}
          </button>
        </div>
      ) : null}
    </div>
  );
}
