import { useEffect, useState } from 'react';
import type { H5ConnectionRequiredError } from '../api/errors';
import { useDesktopEvent } from '../api/useDesktopEvent';
import { MainShell } from '../layout/MainShell';
import { useUiStore } from '../state/uiStore';
import { H5ConnectScreen } from './screens/H5ConnectScreen';
import { LaunchingScreen } from './screens/LaunchingScreen';
import { ServerFailedScreen } from './screens/ServerFailedScreen';
import { connectActiveConversation, restoreSavedTabs, runStartupSequence } from './startup';

interface RootState {
  ready: boolean;
  serverError: string | null;
  connectionRequired: H5ConnectionRequiredError | null;
}

const STARTING: RootState = { ready: false, serverError: null, connectionRequired: null };

/** Runs the start-up sequence (again whenever `retry` changes) and picks the screen. */
export function AppRoot() {
  const [state, setState] = useState<RootState>(STARTING);
  const [retry, setRetry] = useState(0);
  const openSettings = useUiStore((ui) => ui.openSettings);

  useEffect(() => {
    let superseded = false;
    setState(STARTING);
    void runStartupSequence().then(async (outcome) => {
      if (superseded) return;
      if (outcome.kind === 'ready') {
        await restoreSavedTabs();
        if (superseded) return;
        setState({ ready: true, serverError: null, connectionRequired: null });
        void connectActiveConversation();
      } else if (outcome.kind === 'h5-connect') {
        setState({ ready: false, serverError: null, connectionRequired: outcome.error });
      } else {
        setState({ ready: false, serverError: outcome.message, connectionRequired: null });
      }
    });
    return () => {
      superseded = true;
    };
  }, [retry]);

  useDesktopEvent<{ tab?: unknown } | null>('open-settings-tab', (payload) => {
    const tab = payload && typeof payload.tab === 'string' ? payload.tab : undefined;
    openSettings(tab);
  });
  // The native application menu only knows "about"; anything else opens the dialog as it is.
  useDesktopEvent<unknown>('native-menu-navigate', (target) => {
    openSettings(target === 'about' ? 'about' : undefined);
  });

  if (state.serverError !== null) return <ServerFailedScreen errorText={state.serverError} />;
  if (state.connectionRequired) {
    return (
      <H5ConnectScreen error={state.connectionRequired} onConnected={() => setRetry((count) => count + 1)} />
    );
  }
  if (!state.ready) return <LaunchingScreen />;
  return <MainShell />;
}
