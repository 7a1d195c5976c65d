import { useEffect, useRef, useState, type PointerEvent, type WheelEvent } from 'react';
import { IconButton } from '../../ui/IconButton';
import { useT } from '../../i18n';
import { Dialog } from '../../layout/Dialog';
import { markdownEngine, mermaidLibrary } from './markdown/lazyLibraries';
import { useCopyFeedback } from './useCopyFeedback';

let initialised = false;
let diagramCounter = 0;

async function renderDiagram(source: string): Promise<string> {
  const [mermaid, engine] = await Promise.all([mermaidLibrary.get(), markdownEngine.get()]);
  if (!initialised) {
    initialised = true;
    mermaid.initialize({
      startOnLoad: false,
      theme: 'default',
      securityLevel: 'strict',
      suppressErrorRendering: true,
      fontFamily: getComputedStyle(document.body).fontFamily || 'sans-serif',
    });
  }
  diagramCounter += 1;
  const { svg } = await mermaid.render(`mermaid-${diagramCounter}`, source);
  return engine.sanitizeSvg(svg);
}

type DiagramState =
  { phase: 'rendering' } | { phase: 'failed'; message: string } | { phase: 'done'; svg: string };

const MIN_ZOOM = 0.5;
const MAX_ZOOM = 3;
const ZOOM_STEP = 0.25;

function clampZoom(value: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(value / ZOOM_STEP) * ZOOM_STEP));
}

function DiagramPreview({ svg, onClose }: { svg: string; onClose: () => void }) {
  const t = useT();
  const [zoom, setZoom] = useState(1);
  const viewport = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; left: number; top: number } | null>(null);
  const onWheel = (event: WheelEvent) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    setZoom((value) => clampZoom(value + (event.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP)));
  };
  const onPointerDown = (event: PointerEvent) => {
    const element = viewport.current;
    if (!element) return;
    drag.current = { x: event.clientX, y: event.clientY, left: element.scrollLeft, top: element.scrollTop };
  };
  const onPointerMove = (event: PointerEvent) => {
    const element = viewport.current;
    if (!element || !drag.current) return;
    element.scrollLeft = drag.current.left - (event.clientX - drag.current.x);
    element.scrollTop = drag.current.top - (event.clientY - drag.current.y);
  };
  return (
    <Dialog title={t('chat.mermaid.previewTitle')} onClose={onClose} width={1100} testId="mermaid-preview">
      <div className="mermaid-preview__toolbar" role="toolbar" aria-label={t('chat.mermaid.zoomControls')}>
        <IconButton
          icon="remove"
          label={t('chat.mermaid.zoomOut')}
          onClick={() => setZoom((z) => clampZoom(z - ZOOM_STEP))}
        />
        <button
          type="button"
          className="link-button"
          aria-label={t('chat.mermaid.zoomReset')}
          onClick={() => setZoom(1)}
        >
          {Math.round(zoom * 100)}%
        </button>
        <IconButton
          icon="add"
          label={t('chat.mermaid.zoomIn')}
          onClick={() => setZoom((z) => clampZoom(z + ZOOM_STEP))}
        />
      </div>
      <p className="mermaid-preview__hint">{t('chat.mermaid.hint')}</p>
      <div
        ref={viewport}
        className="mermaid-preview__viewport"
        onWheel={onWheel}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => (drag.current = null)}
        onPointerLeave={() => (drag.current = null)}
      >
        <div
          style={{ transform: `scale(${zoom})`, transformOrigin: '0 0' }}
          dangerouslySetInnerHTML={{ __html: svg }}
        />
      </div>
    </Dialog>
  );
}

export function MermaidDiagram({ source }: { source: string }) {
  const t = useT();
  const [state, setState] = useState<DiagramState>({ phase: 'rendering' });
  const [previewing, setPreviewing] = useState(false);
  const { copied, copy } = useCopyFeedback();
  useEffect(() => {
    let live = true;
    setState({ phase: 'rendering' });
    renderDiagram(source).then(
      (svg) => live && setState({ phase: 'done', svg }),
      (error: unknown) =>
        live &&
        setState({ phase: 'failed', message: error instanceof Error ? error.message : String(error) }),
    );
    return () => {
      live = false;
    };
  }, [source]);

  if (state.phase === 'rendering') {
    return (
      <div className="mermaid-card mermaid-card--pending" role="status">
        {t('chat.mermaid.rendering')}
      </div>
    );
  }
  if (state.phase === 'failed') {
    return (
      <div className="mermaid-card mermaid-card--error" role="alert">
        <strong>{t('chat.mermaid.error')}</strong>
        <pre>{state.message}</pre>
      </div>
    );
  }
  return (
    <figure className="mermaid-card" data-testid="mermaid-diagram">
      <figcaption className="mermaid-card__header">
        <span>{t('chat.mermaid.title')}</span>
        <button type="button" className="link-button" onClick={() => setPreviewing(true)}>
          {t('chat.mermaid.preview')}
        </button>
        <IconButton
          icon={copied ? 'check' : 'content_copy'}
          label={t('chat.mermaid.copy')}
          onClick={() => copy(source)}
        />
      </figcaption>
      <div className="mermaid-card__image" dangerouslySetInnerHTML={{ __html: state.svg }} />
      {previewing && <DiagramPreview svg={state.svg} onClose={() => setPreviewing(false)} />}
    </figure>
  );
}

const DIAGRAM_KEYWORDS = [
  'graph',
  'flowchart',
  'sequenceDiagram',
  'classDiagram',
  'stateDiagram',
  'stateDiagram-v2',
  'erDiagram',
  'journey',
  'gantt',
  'pie',
  'gitGraph',
  'mindmap',
  'timeline',
  'requirementDiagram',
  'quadrantChart',
  'xychart-beta',
  'sankey-beta',
  'block-beta',
  'packet-beta',
  'architecture',
  'kanban',
];

/** A code block drawn as a diagram: tagged mermaid, or untagged/plain text that starts with a diagram keyword. */
export function isDiagramBlock(language: string, code: string): boolean {
  if (language === 'mermaid') return true;
  if (!['', 'text', 'plaintext', 'plain'].includes(language)) return false;
  const first =
    code
      .split('\n')
      .find((line) => line.trim() !== '')
      ?.trim() ?? '';
  const word = /^[A-Za-z][\w-]*/.exec(first)?.[0] ?? '';
  return DIAGRAM_KEYWORDS.includes(word);
}
