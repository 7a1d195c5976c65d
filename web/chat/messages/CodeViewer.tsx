import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { useCopyFeedback } from './useCopyFeedback';
import { highlighterLibrary } from './markdown/lazyLibraries';

const DEFAULT_MAX_LINES = 20;

/** Highlighted HTML once highlight.js has loaded; plain text until then and for unknown languages. */
function useHighlighted(code: string, language: string): string | null {
  const [html, setHtml] = useState<string | null>(
    () => highlighterLibrary.current()?.highlight(code, language) ?? null,
  );
  useEffect(() => {
    if (!language || language === 'text') return;
    let live = true;
    highlighterLibrary
      .get()
      .then((library) => {
        if (live) setHtml(library.highlight(code, language));
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [code, language]);
  return html;
}

export function CodeViewer({
  code,
  language,
  title,
  maxLines = DEFAULT_MAX_LINES,
  lineNumbers = false,
}: {
  code: string;
  language: string;
  title?: string;
  maxLines?: number;
  lineNumbers?: boolean;
}) {
  const t = useT();
  const [expanded, setExpanded] = useState(false);
  const { copied, copy } = useCopyFeedback();
  const lines = code.replace(/\n$/, '').split('\n');
  const hidden = Math.max(0, lines.length - maxLines);
  const shownCode = expanded || hidden === 0 ? lines.join('\n') : lines.slice(0, maxLines).join('\n');
  const highlighted = useHighlighted(shownCode, language);
  const label = title ?? (language ? language.toUpperCase() : t('chat.code.code'));
  const showNumbers = lineNumbers && language !== '' && language !== 'text';
  return (
    <figure className="code-viewer" data-testid="code-viewer" data-language={language || undefined}>
      <figcaption className="code-viewer__header">
        <span className="code-viewer__language">{label}</span>
        <span className="code-viewer__lines">
          {lines.length === 1 ? t('chat.code.oneLine') : t('chat.code.lines', { count: lines.length })}
        </span>
        <button
          type="button"
          className="icon-button"
          onClick={() => copy(code)}
          aria-label={t('chat.code.copy')}
        >
          <Icon name={copied ? 'check' : 'content_copy'} />
          {copied && <span className="code-viewer__copied">{t('chat.copied')}</span>}
        </button>
      </figcaption>
      <pre className={`code-viewer__body${showNumbers ? ' code-viewer__body--numbered' : ''}`} tabIndex={0}>
        {highlighted !== null ? (
          <code className={`hljs language-${language}`} dangerouslySetInnerHTML={{ __html: highlighted }} />
        ) : (
          <code>{shownCode}</code>
        )}
      </pre>
      {hidden > 0 && (
        <button
          type="button"
          className="link-button code-viewer__more"
          onClick={() => setExpanded((value) => !value)}
        >
          {expanded ? t('chat.code.collapse') : t('chat.code.showMore', { count: hidden })}
        </button>
      )}
    </figure>
  );
}
