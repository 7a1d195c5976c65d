import { useEffect, useState } from 'react';
import { getAppVersion } from '../api/desktop';
import { useT } from '../i18n';

/** Shown when the shell cannot tell us its version (in a browser, or a failed query). */
export const FALLBACK_APP_VERSION = '0.1.0';
const PRODUCT_NAME = 'Zelvo Agent';

export function AboutTab() {
  const t = useT();
  const [version, setVersion] = useState<string | null>(null);
  const [pictureFailed, setPictureFailed] = useState(false);

  useEffect(() => {
    let current = true;
    getAppVersion()
      .then((value) => (typeof value === 'string' && value.trim() !== '' ? value : FALLBACK_APP_VERSION))
      .catch(() => FALLBACK_APP_VERSION)
      .then((value) => {
        if (current) setVersion(value);
      });
    return () => {
      current = false;
    };
  }, []);

  return (
    <section className="about-tab">
      <img className="about-icon" src="/app-icon.png" alt={PRODUCT_NAME} width={80} height={80} />
      <h3 className="about-name">{PRODUCT_NAME}</h3>
      <p className="about-version">
        <span>{t('settings.about.version')}</span> <span data-testid="about-version">{version ?? '…'}</span>{' '}
        <span className="about-badge">{t('settings.about.beta')}</span>
      </p>
      {!pictureFailed && (
        <img className="about-picture" src="/about.png" alt="" onError={() => setPictureFailed(true)} />
      )}
    </section>
  );
}
