import { ApiError, errorMessage } from '../api/errors';
import type { Translate } from '../i18n';

const LOGIN_ERROR_KEYS: Record<string, string> = {
  LOGIN_FAILED: 'zelvo.errorLoginFailed',
  TWO_FACTOR_REQUIRED: 'zelvo.errorTwoFactor',
  ROUTE_TIMEOUT: 'zelvo.errorTimeout',
};

/** The sign-in failure as the user reads it: known codes get our text, others the server's message. */
export function loginErrorText(error: unknown, t: Translate): string {
  if (error instanceof ApiError && error.body && typeof error.body === 'object') {
    const body = error.body as { error?: unknown; message?: unknown };
    const key = typeof body.error === 'string' ? LOGIN_ERROR_KEYS[body.error] : undefined;
    if (key) return t(key);
    if (typeof body.message === 'string' && body.message !== '') return body.message;
  }
  return errorMessage(error);
}
