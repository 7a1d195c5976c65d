import { useT } from '../../i18n';
import type { ConnectionCheck, TestResult } from './providerTypes';

/** The two numbered lines of a connection test: connectivity, and the proxy pipeline when tested. */
export function TestResultLines({ result, testId }: { result: TestResult; testId?: string }) {
  const t = useT();
  const line = (check: ConnectionCheck, ok: string, failed: string) => (
    <li className={check.success ? 'test-line test-line-ok' : 'test-line test-line-failed'}>
      {check.success
        ? t(ok, { latency: Math.round(check.latencyMs) })
        : t(failed, { error: check.error || t('settings.providers.requestFailed') })}
    </li>
  );
  return (
    <ul className="test-result" data-testid={testId} aria-live="polite">
      {line(
        result.connectivity,
        'settings.providers.connectivityOk',
        'settings.providers.connectivityFailed',
      )}
      {result.proxy && line(result.proxy, 'settings.providers.proxyOk', 'settings.providers.proxyFailed')}
    </ul>
  );
}
