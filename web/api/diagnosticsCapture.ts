import { postDiagnosticEvent } from './client';
import { describeValue } from './errors';

function serializeError(value: unknown): unknown {
  if (value instanceof Error) return { name: value.name, message: value.message, stack: value.stack };
  return value;
}

function pageContext(): { url: string; userAgent: string } {
  return { url: window.location.href, userAgent: navigator.userAgent };
}

let installed = false;

function onWindowError(event: ErrorEvent): void {
  void postDiagnosticEvent({
    type: 'client_window_error',
    severity: 'error',
    summary: event.message || 'Window error',
    details: {
      ...pageContext(),
      filename: event.filename,
      lineno: event.lineno,
      colno: event.colno,
      error: serializeError(event.error),
    },
  });
}

function onUnhandledRejection(event: PromiseRejectionEvent): void {
  void postDiagnosticEvent({
    type: 'client_unhandled_rejection',
    severity: 'error',
    summary: describeValue(event.reason),
    details: { ...pageContext(), reason: serializeError(event.reason) },
  });
}

/** Installs the page-wide error listeners once; later calls do nothing. */
export function installClientDiagnosticsCapture(): void {
  if (installed) return;
  installed = true;
  window.addEventListener('error', onWindowError);
  window.addEventListener('unhandledrejection', onUnhandledRejection);
}

export function reportReactError(error: unknown, info: { componentStack?: string | null }): void {
  void postDiagnosticEvent({
    type: 'client_react_error_boundary',
    severity: 'error',
    summary: describeValue(error),
    details: { ...pageContext(), error: serializeError(error), componentStack: info.componentStack ?? null },
  });
}
