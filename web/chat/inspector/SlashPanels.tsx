import { useEffect, useState, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { useUiStore } from '../../state/uiStore';
import { IconButton } from '../../ui/IconButton';
import type { SlashCommand } from '../../conversation/types';
import { lastPathSegment } from '../composer/attachments';
import { helpLayout } from './helpGroups';
import { listMcpServers, listUserSkills, MCP_PANEL_SCOPES, refreshMcpStatuses, type McpServerRow, type SkillRow } from './panelLists';

function PanelFrame({
  title,
  subtitle,
  onClose,
  testId,
  children,
}: {
  title: string;
  subtitle: string;
  onClose: () => void;
  testId: string;
  children: ReactNode;
}) {
  const t = useT();
  return (
    <section className="slash-panel" aria-label={title} data-testid={testId}>
      <header className="slash-panel__header">
        <div>
          <h2 className="slash-panel__title">{title}</h2>
          <p className="slash-panel__subtitle muted">{subtitle}</p>
        </div>
        <IconButton icon="close" label={t('slash.panel.close', { title })} onClick={onClose} className="slash-panel__close" />
      </header>
      <div className="slash-panel__body">{children}</div>
    </section>
  );
}

/**
 * A panel whose section the server does not offer yet: it says so and asks
 * nothing (a request would only come back 404 and land in diagnostics).
 */
export function UnbuiltPanel({ kind, onClose }: { kind: 'mcp' | 'skills'; onClose: () => void }) {
  const t = useT();
  return (
    <PanelFrame title={t(`slash.${kind}.title`)} subtitle={t(`slash.${kind}.subtitle`)} onClose={onClose} testId={`${kind}-panel`}>
      <p className="muted">{t('settings.comingSoon')}</p>
    </PanelFrame>
  );
}

function ListState<T>({
  state,
  emptyTitle,
  emptyBody,
  children,
}: {
  state: { items: T[] | null; error: string | null };
  emptyTitle: string;
  emptyBody: string;
  children: (items: T[]) => ReactNode;
}) {
  const t = useT();
  if (state.error) return <div className="panel-error">{state.error}</div>;
  if (state.items === null) return <p className="muted">{t('common.loading')}</p>;
  if (state.items.length === 0)
    return (
      <div className="panel-empty">
        <strong>{emptyTitle}</strong>
        <p className="muted">{emptyBody}</p>
      </div>
    );
  return <>{children(state.items)}</>;
}

function useList<T>(load: () => Promise<T[]>, refresh: ((items: T[]) => Promise<T[]>) | null, key: string) {
  const [state, setState] = useState<{ items: T[] | null; error: string | null }>({ items: null, error: null });
  useEffect(() => {
    let current = true;
    setState({ items: null, error: null });
    load()
      .then(async (items) => {
        if (!current) return;
        setState({ items, error: null });
        if (refresh && items.length > 0) {
          const refreshed = await refresh(items);
          if (current) setState({ items: refreshed, error: null });
        }
      })
      .catch((error: unknown) => current && setState({ items: null, error: error instanceof Error ? error.message : String(error) }));
    return () => {
      current = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return state;
}

const STATUS_TONE: Record<string, string> = { connected: 'success', 'needs-auth': 'warning', failed: 'error' };

export function McpPanel({ workDir, onClose }: { workDir: string | null; onClose: () => void }) {
  const t = useT();
  const openSettings = useUiStore((ui) => ui.openSettings);
  const state = useList<McpServerRow>(
    () => listMcpServers(workDir),
    (rows) => refreshMcpStatuses(rows, workDir),
    workDir ?? '',
  );
  return (
    <PanelFrame
      title={t('slash.mcp.title')}
      subtitle={workDir ? t('slash.mcp.subtitleWithProject', { path: workDir }) : t('slash.mcp.subtitle')}
      onClose={onClose}
      testId="mcp-panel"
    >
      <ListState state={state} emptyTitle={t('slash.mcp.emptyTitle')} emptyBody={t('slash.mcp.emptyBody')}>
        {(rows) =>
          MCP_PANEL_SCOPES.map((scope) => {
            const inScope = rows.filter((row) => row.scope === scope);
            if (inScope.length === 0) return null;
            return (
              <div key={scope} className="slash-panel__group">
                <h3 className="inspector-heading">
                  {t(`slash.mcp.scope.${scope}`)} ({inScope.length})
                </h3>
                <ul className="inspector-list">
                  {inScope.map((row) => (
                    <li key={`${row.scope}:${row.projectPath ?? ''}:${row.name}`}>
                      <button
                        type="button"
                        className="slash-panel__row"
                        onClick={() => {
                          openSettings('mcp');
                          onClose();
                        }}
                      >
                        <strong>{row.name}</strong>{' '}
                        <span className={`chip chip--${STATUS_TONE[row.status ?? ''] ?? 'neutral'}`}>{row.statusLabel ?? row.status}</span>{' '}
                        {row.transport && <span className="muted">{row.transport}</span>}{' '}
                        {row.projectPath && (
                          <span className="chip">{t('slash.mcp.projectBadge', { name: lastPathSegment(row.projectPath) })}</span>
                        )}
                        {row.summary && <span className="muted slash-panel__summary">{row.summary}</span>}
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            );
          })
        }
      </ListState>
    </PanelFrame>
  );
}

export function SkillsPanel({ workDir, onClose }: { workDir: string | null; onClose: () => void }) {
  const t = useT();
  const openSettings = useUiStore((ui) => ui.openSettings);
  const state = useList<SkillRow>(() => listUserSkills(workDir), null, workDir ?? '');
  return (
    <PanelFrame
      title={t('slash.skills.title')}
      subtitle={workDir ? t('slash.skills.subtitleWithProject', { path: workDir }) : t('slash.skills.subtitle')}
      onClose={onClose}
      testId="skills-panel"
    >
      <ListState state={state} emptyTitle={t('slash.skills.emptyTitle')} emptyBody={t('slash.skills.emptyBody')}>
        {(skills) => (
          <ul className="inspector-list">
            {skills.map((skill) => (
              <li key={`${skill.source ?? ''}:${skill.name}`}>
                <button
                  type="button"
                  className="slash-panel__row"
                  onClick={() => {
                    openSettings('skills');
                    onClose();
                  }}
                >
                  <strong>/{skill.name}</strong> {skill.source && <span className="chip">{skill.source}</span>}{' '}
                  {skill.description && <span className="muted slash-panel__summary">{skill.description}</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </ListState>
    </PanelFrame>
  );
}

export function HelpPanel({ commands, onClose }: { commands: SlashCommand[]; onClose: () => void }) {
  const t = useT();
  const layout = helpLayout(commands);
  return (
    <PanelFrame title={t('slash.help.title')} subtitle={t('slash.help.subtitle')} onClose={onClose} testId="help-panel">
      {layout.groups.map((group) => (
        <div key={group.key} className="slash-panel__group">
          <h3 className="inspector-heading">{t(group.key)}</h3>
          <ul className="inspector-list">
            {group.commands.map((command) => (
              <li key={command.name}>
                <strong translate="no">/{command.name}</strong>
                {command.argumentHint && <span className="composer-menu__hint"> {command.argumentHint}</span>}{' '}
                <span className="muted">{command.description}</span>
              </li>
            ))}
          </ul>
        </div>
      ))}
      {layout.moreHidden > 0 && <p className="muted">{t('slash.help.moreAvailable', { count: layout.moreHidden })}</p>}
    </PanelFrame>
  );
}
