import { useState } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { readOpenStringField } from '../../conversation/partialJson';
import type { ToolResultMessage, ToolUseMessage } from '../../conversation/types';
import { CodeViewer } from './CodeViewer';
import { ImagePreviews } from './ImagePreviews';
import { imagePathsIn, resultText, toolHeaderDetail, toolIcon, toolStatus } from './toolText';

const DETAIL_LINES = 18;
const PARTIAL_LINES = 8;
const WRITER_LINES = 120;
const WRITER_CHARS = 30_000;

function SideBySideDiff({ before, after }: { before: string; after: string }) {
  const t = useT();
  return (
    <div className="tool-diff">
      <CodeViewer code={before} language="text" title={t('chat.tool.before')} maxLines={DETAIL_LINES} />
      <CodeViewer code={after} language="text" title={t('chat.tool.after')} maxLines={DETAIL_LINES} />
    </div>
  );
}

function StreamingWriter({ partial }: { partial: string }) {
  const t = useT();
  const content = readOpenStringField(partial, 'content') ?? '';
  const lines = content.split('\n');
  let shown = lines.slice(-WRITER_LINES).join('\n');
  if (shown.length > WRITER_CHARS) shown = shown.slice(-WRITER_CHARS);
  const visible = shown.split('\n').length;
  return (
    <div className="tool-writer">
      <CodeViewer code={shown} language="text" title={t('chat.tool.writer')} maxLines={WRITER_LINES} />
      {visible < lines.length && (
        <p className="tool-writer__cut">{t('chat.tool.showingLatest', { visible, total: lines.length })}</p>
      )}
    </div>
  );
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function ToolDetails({ call, result }: { call: ToolUseMessage; result?: ToolResultMessage }) {
  const t = useT();
  if (call.isPending && call.partialInput !== undefined) {
    if (call.toolName === 'Write') return <StreamingWriter partial={call.partialInput} />;
    return (
      <CodeViewer
        code={call.partialInput}
        language="json"
        title={t('chat.tool.partialInput')}
        maxLines={PARTIAL_LINES}
      />
    );
  }
  const input = call.input;
  if (call.toolName === 'Edit')
    return <SideBySideDiff before={str(input.old_string)} after={str(input.new_string)} />;
  if (call.toolName === 'Write') return <SideBySideDiff before="" after={str(input.content)} />;
  const output = result ? resultText(result.content) : '';
  return (
    <div className="tool-details">
      {call.toolName === 'Bash' && (
        <div className="tool-terminal">
          {str(input.description) && (
            <div className="tool-terminal__description">{str(input.description)}</div>
          )}
          <code className="tool-terminal__command">$ {str(input.command)}</code>
        </div>
      )}
      {result && (
        <>
          <ImagePreviews paths={imagePathsIn(output)} />
          <CodeViewer
            code={output}
            language="text"
            title={result.isError ? t('chat.tool.errorOutput') : t('chat.tool.output')}
            maxLines={DETAIL_LINES}
          />
        </>
      )}
      {call.toolName !== 'Read' && call.toolName !== 'Bash' && (
        <CodeViewer
          code={JSON.stringify(input, null, 2)}
          language="json"
          title={t('chat.tool.input')}
          maxLines={DETAIL_LINES}
        />
      )}
    </div>
  );
}

export function ToolStatusMark({ call, result }: { call: ToolUseMessage; result?: ToolResultMessage }) {
  const t = useT();
  const status = toolStatus(call, result, t);
  return (
    <span className={`tool-status tool-status--${status.kind}`}>
      {status.kind === 'pending' && <span className="spinner" aria-hidden="true" />}
      {status.label}
    </span>
  );
}

export function ToolCard({
  call,
  result,
  compact = false,
}: {
  call: ToolUseMessage;
  result?: ToolResultMessage;
  compact?: boolean;
}) {
  const t = useT();
  const [expanded, setExpanded] = useState(false);
  const detail = toolHeaderDetail(call, t);
  return (
    <div
      className={`tool-card${compact ? ' tool-card--compact' : ''}`}
      data-testid="tool-card"
      data-tool={call.toolName}
    >
      <button
        type="button"
        className="tool-card__header"
        aria-expanded={expanded}
        onClick={() => setExpanded((value) => !value)}
      >
        <Icon name={toolIcon(call.toolName)} />
        <span className="tool-card__name">{call.toolName}</span>
        <span className="tool-card__detail">{detail}</span>
        <ToolStatusMark call={call} result={result} />
        <Icon name={expanded ? 'expand_less' : 'expand_more'} />
      </button>
      {expanded && <ToolDetails call={call} result={result} />}
    </div>
  );
}
