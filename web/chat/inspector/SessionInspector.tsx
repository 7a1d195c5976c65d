import { useEffect, useState, type ReactNode } from 'react';
import { useLocale, useT } from '../../i18n';
import { useUiStore } from '../../state/uiStore';
import { Icon } from '../../ui/Icon';
import { IconButton } from '../../ui/IconButton';
import { permissionModeLabel } from '../../settings/PermissionsTab';
import type { PanelCommand } from '../composer/slashCommands';
import { formatCount, formatDuration, formatPercent } from './format';
import type { Inspection } from './inspection';
import { contextRoom, isDeferredCategory, outputBarPercent, usageFigures } from './usageView';
import { useInspection } from './useInspection';

type Tab = 'status' | 'usage' | 'context';
const TABS: Tab[] = ['status', 'usage', 'context'];

export function initialInspectorTab(command: PanelCommand): Tab {
  if (command === 'cost') return 'usage';
  if (command === 'context') return 'context';
  return 'status';
}

function Card({ title, value, detail }: { title: string; value: ReactNode; detail?: ReactNode }) {
  return (
    <div className="inspector-card">
      <div className="inspector-card__title">{title}</div>
      <div className="inspector-card__value">{value}</div>
      {detail && <div className="inspector-card__detail">{detail}</div>}
    </div>
  );
}

function Empty({ title, body }: { title: string; body: string }) {
  return (
    <div className="panel-empty">
      <strong>{title}</strong>
      <p className="muted">{body}</p>
    </div>
  );
}

function StatusTab({ answer, commandCount }: { answer: Inspection; commandCount: number }) {
  const t = useT();
  const { status } = answer;
  const analysis = answer.context ?? answer.contextEstimate;
  const firstModel = answer.usage?.models?.[0];
  const model = status.model ?? analysis?.model ?? firstModel?.displayName ?? firstModel?.model ?? t('slash.inspector.unknown');
  const window = analysis?.rawMaxTokens ?? (firstModel?.contextWindow && firstModel.contextWindow > 0 ? firstModel.contextWindow : undefined);
  const servers = status.mcpServers ?? [];
  const connected = servers.filter((server) => server.status === 'connected').length;
  const failed = servers.filter((server) => server.status === 'failed').length;
  const commands = status.slashCommandCount && status.slashCommandCount > 0 ? status.slashCommandCount : commandCount;
  const rows: [string, ReactNode][] = [
    [t('slash.inspector.meta.version'), status.version ?? t('slash.inspector.unknown')],
    [t('slash.inspector.meta.sessionId'), status.sessionId],
    [t('slash.inspector.meta.workDir'), status.cwd ?? status.workDir],
    [t('slash.inspector.meta.permissionMode'), <span className="chip">{permissionModeLabel(status.permissionMode, t)}</span>],
    [t('slash.inspector.meta.authToken'), status.apiKeySource ?? t('slash.inspector.unknown')],
    // "default" names the built-in style, which has a name in each language.
    [t('slash.inspector.meta.outputStyle'), status.outputStyle && status.outputStyle !== 'default' ? status.outputStyle : t('slash.inspector.meta.defaultStyle')],
  ];
  return (
    <>
      <div className="inspector-grid">
        <Card
          title={t('slash.inspector.status.cliStatus')}
          value={
            <span className={answer.active ? 'status-dot status-dot--on' : 'status-dot status-dot--off'}>
              {answer.active ? t('slash.inspector.status.running') : t('slash.inspector.status.notRunning')}
            </span>
          }
        />
        <Card
          title={t('slash.inspector.status.activeModel')}
          value={model}
          detail={window !== undefined ? `${t('slash.inspector.status.contextWindow')}: ${window}` : undefined}
        />
        <Card
          title={t('slash.inspector.status.mcpConnections')}
          value={
            <>
              <span className="text-success">{connected}</span>/<span className="text-error">{failed}</span>
            </>
          }
          detail={
            <>
              <span className="text-success">{t('slash.inspector.connected')}</span>{' '}
              <span className="text-error">{t('slash.inspector.failed')}</span>
            </>
          }
        />
        <Card
          title={t('slash.inspector.status.registeredTools')}
          value={t('slash.inspector.status.toolsAndCommands', { tools: status.tools?.length ?? 0, commands })}
        />
      </div>
      <h3 className="inspector-heading">{t('slash.inspector.meta.title')}</h3>
      <table className="inspector-table">
        <tbody>
          {rows.map(([label, value]) => (
            <tr key={label}>
              <th scope="row">{label}</th>
              <td>{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {servers.length > 0 && (
        <>
          <h3 className="inspector-heading">{t('slash.inspector.mcpServers')}</h3>
          <ul className="inspector-list">
            {servers.map((server) => (
              <li key={server.name}>
                <Icon name={server.status === 'failed' ? 'power_off' : 'dns'} /> {server.name}{' '}
                <span className={`chip chip--${server.status === 'connected' ? 'success' : server.status === 'failed' ? 'error' : 'neutral'}`}>
                  {server.status === 'connected'
                    ? t('slash.inspector.connected')
                    : server.status === 'failed'
                      ? t('slash.inspector.failed')
                      : server.status}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
    </>
  );
}

function UsageTab({ answer }: { answer: Inspection }) {
  const t = useT();
  const locale = useLocale();
  const n = (value: number | undefined) => formatCount(value, locale);
  const usage = answer.usage;
  const figures = usageFigures(answer);
  if (!usage && answer.errors?.usage) return <div className="panel-error">{answer.errors.usage}</div>;
  if (!usage || !figures)
    return <Empty title={t('slash.inspector.usage.emptyTitle')} body={t('slash.inspector.usage.emptyBody')} />;
  return (
    <>
      {figures.notices.map((notice) => (
        <p key={notice.key} className={notice.kind === 'warning' ? 'inspector-notice inspector-notice--warning' : 'inspector-notice'}>
          {t(notice.key)}
        </p>
      ))}
      <div className="inspector-grid" data-testid="inspector-usage">
        <Card title={t('slash.inspector.usage.totalCost')} value={<span data-testid="inspector-cost">{figures.costText ?? t('slash.inspector.usage.noCost')}</span>} />
        <Card title={t('slash.inspector.usage.source')} value={t(figures.sourceKey)} />
        <Card
          title={t('slash.inspector.usage.apiDuration')}
          value={formatDuration(figures.apiDurationSeconds ?? 0, locale)}
        />
        <Card title={t(figures.spanKey)} value={formatDuration(figures.spanSeconds ?? 0, locale)} />
        <Card title={t('slash.inspector.usage.codeChanges')} value={`${n(usage.totalLinesAdded)} / ${n(usage.totalLinesRemoved)}`} />
        <Card title={t('slash.inspector.usage.input')} value={n(figures.input)} />
        <Card title={t('slash.inspector.usage.output')} value={n(figures.output)} />
        <Card
          title={t('slash.inspector.usage.cache')}
          value={<span data-testid="inspector-cache">{`${n(figures.cacheRead)} / ${n(figures.cacheWrite)}`}</span>}
        />
        <Card title={t('slash.inspector.usage.webSearch')} value={n(usage.totalWebSearchRequests)} />
      </div>
      <h3 className="inspector-heading">{t('slash.inspector.usage.byModel')}</h3>
      {figures.models.length === 0 ? (
        <Empty title={t('slash.inspector.usage.noModelTitle')} body={t('slash.inspector.usage.noModelBody')} />
      ) : (
        figures.models.map((entry, index) => (
          <div key={`${entry.model}-${index}`} className="inspector-model">
            <strong>{entry.displayName || entry.model || t('slash.inspector.status.activeModel')}</strong>
            {entry.contextWindow ? (
              <span className="muted">
                {' '}
                {t('slash.inspector.status.contextWindow')}: {n(entry.contextWindow)}
              </span>
            ) : null}
            <div className="inspector-model__heading">{t('slash.inspector.usage.tokens')}</div>
            <div className="inspector-bar-row">
              <span>{t('slash.inspector.usage.input')}</span>
              <span className="inspector-bar">
                <span style={{ width: '95%' }} />
              </span>
              <span>{n(entry.inputTokens)}</span>
            </div>
            <div className="inspector-bar-row">
              <span>{t('slash.inspector.usage.output')}</span>
              <span className="inspector-bar">
                <span style={{ width: `${outputBarPercent(entry.inputTokens ?? 0, entry.outputTokens ?? 0)}%` }} />
              </span>
              <span>{n(entry.outputTokens)}</span>
            </div>
          </div>
        ))
      )}
    </>
  );
}

function ContextTab({ answer, loading, error }: { answer: Inspection; loading: boolean; error: string | null }) {
  const t = useT();
  const locale = useLocale();
  const openSettings = useUiStore((ui) => ui.openSettings);
  const setPendingMemoryPath = useUiStore((ui) => ui.setPendingMemoryPath);
  const n = (value: number | undefined) => formatCount(value, locale);
  const analysis = answer.context ?? answer.contextEstimate;
  if (!analysis) {
    if (loading) return <p className="muted">{t('slash.inspector.context.loading')}</p>;
    if (error) return <div className="panel-error">{error}</div>;
    return <Empty title={t('slash.inspector.context.emptyTitle')} body={t('slash.inspector.context.emptyBody')} />;
  }
  const max = analysis.rawMaxTokens ?? 0;
  const total = analysis.totalTokens ?? 0;
  const percent = formatPercent(analysis.percentage ?? 0);
  const share = (tokens: number) => (max > 0 ? (tokens / max) * 100 : 0);
  const categories = (analysis.categories ?? []).filter((category) => category.tokens > 0);
  const room = contextRoom(analysis);
  const files = analysis.memoryFiles ?? [];
  return (
    <>
      <h3 className="inspector-heading">
        {t('slash.inspector.context.usage')} {analysis.model && <span className="chip">{analysis.model}</span>}
      </h3>
      <p>
        {n(total)} / {n(max)} [{percent} {t('slash.inspector.context.used')}]
      </p>
      <div className="inspector-stack" aria-hidden="true">
        {categories
          .filter((category) => !isDeferredCategory(category))
          .map((category) => (
            <span
              key={category.name}
              title={`${category.name}: ${t('common.tokenCount', { count: n(category.tokens) })}`}
              style={{ width: `${Math.max(0.5, share(category.tokens))}%`, background: category.color }}
            />
          ))}
      </div>
      <div className="inspector-grid">
        <Card
          title={t('slash.inspector.context.free')}
          value={<span data-testid="inspector-free">{n(room.free)}</span>}
          detail={
            room.reserve > 0
              ? t('slash.inspector.context.freeDetail', { percent: formatPercent(share(room.free)), reserve: n(room.reserve) })
              : formatPercent(share(room.free))
          }
        />
        <Card
          title={t('slash.inspector.context.messages')}
          value={n(analysis.messageBreakdown?.assistantMessageTokens)}
          detail={t('slash.inspector.context.assistant')}
        />
        <Card title={t('slash.inspector.context.toolResults')} value={n(analysis.messageBreakdown?.toolResultTokens)} />
        <Card title={t('slash.inspector.context.context')} value={percent} />
      </div>
      <h3 className="inspector-heading">
        {t('slash.inspector.context.memoryFiles')}{' '}
        <button
          type="button"
          className="link-button"
          onClick={() => {
            if (files[0]) setPendingMemoryPath(files[0].path);
            openSettings('memory');
          }}
        >
          {t('slash.inspector.context.openMemory')}
        </button>
      </h3>
      {files.length === 0 ? (
        <p className="muted">{t('slash.inspector.context.noMemoryFiles')}</p>
      ) : (
        <ul className="inspector-list">
          {files.map((file) => (
            <li key={file.path}>
              <strong>{file.path.replace(/\\/g, '/').split('/').pop()}</strong>{' '}
              <span className="muted">{file.path}</span> <span className="chip">{(file.type ?? '').toUpperCase()}</span>{' '}
              {t('common.tokenCount', { count: n(file.tokens) })}
            </li>
          ))}
        </ul>
      )}
      <h3 className="inspector-heading">{t('slash.inspector.context.byCategory')}</h3>
      {categories.length === 0 ? (
        <Empty title={t('slash.inspector.context.noCategoriesTitle')} body={t('slash.inspector.context.noCategoriesBody')} />
      ) : (
        <ul className="inspector-list">
          {categories.map((category) => {
            const deferred = isDeferredCategory(category);
            const pct = share(category.tokens);
            return (
              <li key={category.name} className={deferred ? 'is-muted' : undefined}>
                <span>{category.name}</span> <span>{n(category.tokens)}</span> <span>{formatPercent(pct)}</span>
                <span className="inspector-bar">
                  <span
                    style={{
                      width: `${Math.min(100, Math.max(0.5, pct))}%`,
                      background: deferred ? 'var(--color-border-strong)' : category.color,
                    }}
                  />
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </>
  );
}

/** Status, usage and context of the session's agent, as the server reports them. */
export function SessionInspector({
  sessionId,
  command,
  opening,
  commandCount,
  onClose,
}: {
  sessionId: string | null;
  command: PanelCommand;
  opening: number;
  commandCount: number;
  onClose: () => void;
}) {
  const t = useT();
  const [tab, setTab] = useState<Tab>(() => initialInspectorTab(command));
  useEffect(() => setTab(initialInspectorTab(command)), [command, opening]);
  const inspection = useInspection(sessionId, opening);
  const { loadContext } = inspection;
  useEffect(() => {
    if (tab === 'context') loadContext();
  }, [tab, loadContext]);

  let body: ReactNode;
  if (!sessionId) body = <div className="panel-error">{t('slash.inspector.error.noActiveSession')}</div>;
  else if (inspection.error)
    body = <div className="panel-error">{inspection.error.key ? t(inspection.error.key) : inspection.error.text}</div>;
  else if (!inspection.answer) body = <p className="muted">{t('slash.inspector.loading')}</p>;
  else if (tab === 'status') body = <StatusTab answer={inspection.answer} commandCount={commandCount} />;
  else if (tab === 'usage') body = <UsageTab answer={inspection.answer} />;
  else body = <ContextTab answer={inspection.answer} loading={inspection.contextLoading} error={inspection.contextError} />;

  return (
    <section className="slash-panel session-inspector" aria-label={t('slash.inspector.title')} data-testid="session-inspector">
      <header className="slash-panel__header">
        <h2 className="slash-panel__title">{t('slash.inspector.title')}</h2>
        <div className="inspector-tabs" role="tablist">
          {TABS.map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? 'inspector-tab is-selected' : 'inspector-tab'}
              onClick={() => setTab(id)}
            >
              {t(`slash.inspector.tab.${id}`)}
            </button>
          ))}
        </div>
        <IconButton icon="close" label={t('slash.inspector.close')} onClick={onClose} className="slash-panel__close" />
      </header>
      <div className="slash-panel__body inspector-body" role="tabpanel">
        {body}
      </div>
    </section>
  );
}
