import { useEffect, useMemo } from 'react';
import { useT } from '../../i18n';
import { useConversationStore } from '../../conversation/conversationStore';
import type { SlashCommand } from '../../conversation/types';
import { mergeSlashCommands } from '../composer/slashCommands';
import { closePanel, useOpenPanel, usePanelStore } from './panelStore';
import { SessionInspector } from './SessionInspector';
import { isSectionBuilt } from '../../settings/settingsTabs';
import { HelpPanel, McpPanel, SkillsPanel, UnbuiltPanel } from './SlashPanels';
import './inspector.css';

const NONE: SlashCommand[] = [];

/** The panel a front-end slash command opened above the composer. */
export function SlashPanelHost({ sessionId, workDir }: { sessionId: string; workDir: string | null }) {
  const t = useT();
  const panel = useOpenPanel(sessionId);
  const opening = usePanelStore((store) => store.openings);
  const serverCommands = useConversationStore((store) => store.sessions[sessionId]?.slashCommands ?? NONE);
  const commands = useMemo(() => mergeSlashCommands(serverCommands, t), [serverCommands, t]);
  // Escape closes the panel as it closes menus and dialogs, unless something nearer the focus
  // (the composer's menu, a running reply, a dialog) took that Escape first.
  useEffect(() => {
    if (!panel) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (event.target instanceof Element && event.target.closest('dialog')) return;
      event.preventDefault();
      closePanel(sessionId);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [panel, sessionId]);
  if (!panel) return null;
  const close = () => closePanel(sessionId);
  if (panel === 'mcp')
    return isSectionBuilt('mcp') ? <McpPanel workDir={workDir} onClose={close} /> : <UnbuiltPanel kind="mcp" onClose={close} />;
  if (panel === 'skills')
    return isSectionBuilt('skills') ? (
      <SkillsPanel workDir={workDir} onClose={close} />
    ) : (
      <UnbuiltPanel kind="skills" onClose={close} />
    );
  if (panel === 'help') return <HelpPanel commands={commands} onClose={close} />;
  return (
    <SessionInspector
      sessionId={sessionId.startsWith('__') ? null : sessionId}
      command={panel}
      opening={opening}
      commandCount={serverCommands.length}
      onClose={close}
    />
  );
}
