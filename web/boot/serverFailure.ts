export const SERVER_LOG_MARKER = '\n\nRecent server logs:\n';

export interface ServerFailureText {
  message: string;
  logs: string;
  diagnostics: string;
}

/** Splits the supervisor's failure text into its message and the recent server logs it carries. */
export function splitServerFailure(text: string): ServerFailureText {
  const index = text.indexOf(SERVER_LOG_MARKER);
  if (index < 0) return { message: text, logs: '', diagnostics: text };
  const message = text.slice(0, index).trim();
  const logs = text.slice(index + SERVER_LOG_MARKER.length).trim();
  return { message, logs, diagnostics: message + SERVER_LOG_MARKER + logs };
}
