import { useT } from '../../i18n';

export function LaunchingScreen() {
  const t = useT();
  return (
    <main className="screen screen-centered" data-testid="screen-launching" aria-busy="true">
      <p className="screen-text">{t('app.launching')}</p>
    </main>
  );
}
