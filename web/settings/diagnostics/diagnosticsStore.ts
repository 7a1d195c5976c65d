// The Diagnostics tab's state and its operations on the server's diagnostic
// log. Every failure ends as a toast; none is thrown to the view.
import { create } from 'zustand';
import { apiClient } from '../../api/client';
import { t } from '../../i18n';
import { showToast } from '../../state/uiStore';
import { copyText } from '../../ui/clipboard';
import {
  errorSummary,
  normalizeEvents,
  normalizeStatus,
  type DiagnosticEventRecord,
  type DiagnosticsStatus,
} from './diagnosticsFormat';

const DIAGNOSTICS_PATH = '/api/diagnostics';
const EVENT_LIMIT = 100;
// Packing the bundle reads every log file.
const EXPORT_TIMEOUT_MS = 60_000;

export interface ExportedBundle {
  path: string;
  fileName: string;
}

interface DiagnosticsState {
  status: DiagnosticsStatus | null;
  events: DiagnosticEventRecord[];
  loading: boolean;
  exporting: boolean;
  clearing: boolean;
  exported: ExportedBundle | null;
}

const INITIAL: DiagnosticsState = {
  status: null,
  events: [],
  loading: false,
  exporting: false,
  clearing: false,
  exported: null,
};

export const useDiagnosticsStore = create<DiagnosticsState>(() => ({ ...INITIAL }));

/** Back to nothing loaded: each visit of the tab starts fresh. */
export function resetDiagnostics(): void {
  loadGeneration += 1;
  useDiagnosticsStore.setState({ ...INITIAL });
}

function failureText(error: unknown, fallbackKey: string): string {
  return error instanceof Error && error.message ? error.message : t(fallbackKey);
}

// A newer load (Refresh pressed twice, a reload after export) wins over an older answer.
let loadGeneration = 0;

/** Status and the latest events, side by side. */
export async function loadDiagnostics(): Promise<void> {
  const generation = ++loadGeneration;
  useDiagnosticsStore.setState({ loading: true });
  try {
    const [status, events] = await Promise.all([
      apiClient.get<unknown>(`${DIAGNOSTICS_PATH}/status`),
      apiClient.get<unknown>(`${DIAGNOSTICS_PATH}/events?limit=${EVENT_LIMIT}`),
    ]);
    if (generation !== loadGeneration) return;
    useDiagnosticsStore.setState({ status: normalizeStatus(status), events: normalizeEvents(events) });
  } catch (error) {
    if (generation === loadGeneration)
      showToast('error', failureText(error, 'settings.diagnostics.loadFailed'));
  } finally {
    if (generation === loadGeneration) useDiagnosticsStore.setState({ loading: false });
  }
}

export async function openLogDirectory(): Promise<void> {
  try {
    await apiClient.post(`${DIAGNOSTICS_PATH}/open-log-dir`);
  } catch (error) {
    showToast('error', failureText(error, 'settings.diagnostics.openFailed'));
  }
}

function readBundle(answer: unknown): ExportedBundle | null {
  const bundle = (answer as { bundle?: { path?: unknown; fileName?: unknown } } | null)?.bundle;
  if (!bundle || typeof bundle.path !== 'string' || bundle.path === '') return null;
  const fileName =
    typeof bundle.fileName === 'string' && bundle.fileName !== ''
      ? bundle.fileName
      : (bundle.path.split(/[\\/]/).pop() ?? bundle.path);
  return { path: bundle.path, fileName };
}

export async function exportDiagnosticsBundle(): Promise<void> {
  useDiagnosticsStore.setState({ exporting: true });
  try {
    const answer = await apiClient.post<unknown>(`${DIAGNOSTICS_PATH}/export`, undefined, {
      timeout: EXPORT_TIMEOUT_MS,
    });
    const bundle = readBundle(answer);
    // A success without a bundle is no success: the user would look for a file that is not there.
    if (!bundle) throw new Error(t('settings.diagnostics.exportFailed'));
    useDiagnosticsStore.setState({ exported: bundle });
    showToast('success', t('settings.diagnostics.exported', { file: bundle.fileName }));
    void loadDiagnostics();
  } catch (error) {
    showToast('error', failureText(error, 'settings.diagnostics.exportFailed'));
  } finally {
    useDiagnosticsStore.setState({ exporting: false });
  }
}

export async function copyErrorSummary(): Promise<void> {
  const summary =
    errorSummary(useDiagnosticsStore.getState().events) ?? t('settings.diagnostics.summaryEmpty');
  const copied = await copyText(summary);
  if (copied) showToast('success', t('settings.diagnostics.summaryCopied'));
  else showToast('error', t('settings.diagnostics.summaryCopyFailed'));
}

/** Clears the server's logs and exported bundles; the caller has already asked the user. */
export async function clearDiagnostics(): Promise<void> {
  useDiagnosticsStore.setState({ clearing: true });
  try {
    await apiClient.delete(DIAGNOSTICS_PATH);
    loadGeneration += 1; // an older load's events must not come back
    useDiagnosticsStore.setState({ events: [], exported: null, loading: false });
    try {
      useDiagnosticsStore.setState({
        status: normalizeStatus(await apiClient.get(`${DIAGNOSTICS_PATH}/status`)),
      });
    } catch {
      // The logs are gone either way; the figures update on the next refresh.
    }
    showToast('success', t('settings.diagnostics.cleared'));
  } catch (error) {
    showToast('error', failureText(error, 'settings.diagnostics.clearFailed'));
  } finally {
    useDiagnosticsStore.setState({ clearing: false });
  }
}
