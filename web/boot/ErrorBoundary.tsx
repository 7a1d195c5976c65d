import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportReactError } from '../api/diagnosticsCapture';
import { t } from '../i18n';
import { DoctorPanel } from '../settings/DoctorPanel';
import { reloadPage } from './reloadPage';

interface Props {
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportReactError(error, { componentStack: info.componentStack });
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    // Plain `t`: the language store may be what failed, so no hooks here.
    return (
      <main className="screen screen-centered" data-testid="error-boundary" role="alert">
        <div className="screen-panel">
          <h1 className="screen-title">{t('errorBoundary.title')}</h1>
          <p className="screen-text">{t('errorBoundary.description')}</p>
          <button type="button" className="button button-secondary button-small" onClick={reloadPage}>
            {t('common.retry')}
          </button>
          <DoctorPanel compact />
        </div>
      </main>
    );
  }
}
