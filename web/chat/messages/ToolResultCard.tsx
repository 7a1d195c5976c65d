import { useState } from 'react';
import { useT } from '../../i18n';
import type { ToolResultMessage } from '../../conversation/types';
import { CodeViewer } from './CodeViewer';
import { ImagePreviews } from './ImagePreviews';
import { imagePathsIn, resultText } from './toolText';

const PREVIEW_CHARS = 200;

/** A result whose call is not in the list. */
export function ToolResultCard({ result, toolName }: { result: ToolResultMessage; toolName?: string }) {
  const t = useT();
  const [expanded, setExpanded] = useState(false);
  const text = resultText(result.content);
  const hidden = text.length - PREVIEW_CHARS;
  return (
    <div className="tool-card tool-result-card" data-testid="tool-result-card">
      <div className="tool-card__header tool-card__header--static">
        <span className="tool-card__name">
          {toolName ? t('chat.result.named', { name: toolName }) : t('chat.result.title')}
        </span>
        <span className={`badge ${result.isError ? 'badge--error' : 'badge--success'}`}>
          {result.isError ? 'ERROR' : 'SUCCESS'}
        </span>
      </div>
      <ImagePreviews paths={imagePathsIn(text)} />
      {!expanded && (
        <p className="tool-result-card__preview">{hidden > 0 ? `${text.slice(0, PREVIEW_CHARS)}…` : text}</p>
      )}
      {expanded &&
        (result.isError ? (
          <pre className="tool-result-card__error">{text}</pre>
        ) : (
          <CodeViewer code={text} language="text" maxLines={12} />
        ))}
      {hidden > 0 && (
        <button type="button" className="link-button" onClick={() => setExpanded((v) => !v)}>
          {expanded ? t('chat.result.showLess') : t('chat.result.showMore', { count: hidden })}
        </button>
      )}
    </div>
  );
}
