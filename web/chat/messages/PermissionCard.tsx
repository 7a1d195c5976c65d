import { useState, type KeyboardEvent } from 'react';
import { useT } from '../../i18n';
import { Icon } from '../../ui/Icon';
import { respondToPermission } from '../../conversation/conversationStore';
import type { PermissionRequestMessage } from '../../conversation/types';
import { DiffLines } from '../changes/DiffLines';
import { asInput, mainArgument, permissionTitle, toolTone } from './permissionText';
import { toolIcon } from './toolText';
import { usePromptFocus } from './usePromptFocus';
import './prompts.css';

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** Old text removed, new text added: what an Edit or Write will do to the file. */
function proposedChange(toolName: string, input: Record<string, unknown>): string[] | null {
  const lines = (text: string, marker: string) => (text === '' ? [] : text.split('\n').map((line) => marker + line));
  if (toolName === 'Edit') return [...lines(str(input.old_string), '-'), ...lines(str(input.new_string), '+')];
  if (toolName === 'Write') return lines(str(input.content), '+');
  return null;
}

/** A tool waiting for the user's consent; only the prompt still pending can be answered. */
export function PermissionCard({
  sessionId,
  message,
  open,
}: {
  sessionId: string;
  message: PermissionRequestMessage;
  open: boolean;
}) {
  const t = useT();
  const [showInput, setShowInput] = useState(false);
  const card = usePromptFocus<HTMLDivElement>(open);
  const input = asInput(message.input);
  const title = permissionTitle(message.toolName, input, t);
  const argument = mainArgument(message.toolName, input, t);
  const change = proposedChange(message.toolName, input);
  const answer = (allowed: boolean, rule?: string) =>
    respondToPermission(sessionId, message.requestId, allowed, rule ? { rule } : {});

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!open) return;
    if (event.key === 'Escape') answer(false);
    else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) answer(true, 'always');
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <div
      ref={card}
      className={`status-card permission-card permission-card--${toolTone(message.toolName)}${open ? '' : ' is-answered'}`}
      role="group"
      aria-label={title}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      data-testid="permission-card"
      data-open={open}
    >
      <div className="permission-card__header">
        <Icon name={message.toolName === 'Bash' ? 'terminal' : toolIcon(message.toolName) === 'build' ? 'shield' : toolIcon(message.toolName)} />
        <span className="status-card__title">{title}</span>
        <span className={open ? 'chip chip--warning' : 'chip'}>{open ? t('permission.awaiting') : t('permission.responded')}</span>
      </div>
      {message.description && <div className="permission-card__description">{message.description}</div>}
      {message.toolName === 'Bash' ? (
        <pre className="permission-card__command">
          <span aria-hidden="true">$ </span>
          {str(input.command)}
        </pre>
      ) : (
        argument && (
          <div className="permission-card__argument">
            <code>{argument.primary}</code>
            {argument.secondary && <div className="muted">{argument.secondary}</div>}
          </div>
        )
      )}
      {message.toolName === 'Bash' && str(input.description) && <div className="muted">{str(input.description)}</div>}
      {change && change.length > 0 && <DiffLines lines={change} path={str(input.file_path)} />}
      {!change && message.toolName !== 'Bash' && (
        <>
          <button type="button" className="link-button" aria-expanded={showInput} onClick={() => setShowInput((v) => !v)}>
            {showInput ? t('permission.hideInput') : t('permission.showInput')}
          </button>
          {showInput && <pre className="permission-card__input">{JSON.stringify(message.input, null, 2)}</pre>}
        </>
      )}
      {open && (
        <>
          <div className="permission-card__actions">
            <button type="button" className="button button-primary" onClick={() => answer(true)} data-autofocus data-testid="permission-allow">
              {t('permission.allow')}
            </button>
            <button type="button" className="button button-secondary" onClick={() => answer(true, 'always')} data-testid="permission-allow-session">
              {t('permission.allowSession')}
            </button>
            <button type="button" className="button button-secondary" onClick={() => answer(false)} data-testid="permission-deny">
              {t('permission.deny')}
            </button>
          </div>
          <div className="permission-card__hint muted">{t('permission.shortcuts')}</div>
        </>
      )}
    </div>
  );
}
