import { useEffect } from 'react';
import { Toasts } from '../layout/Toasts';
import { installNotificationClickRouting } from '../notifications/clickRouting';
import { AppRoot } from './AppRoot';

/** Outer component: page-wide services that outlive the root's screens. */
export function App() {
  useEffect(() => installNotificationClickRouting(), []);
  return (
    <>
      <AppRoot />
      <Toasts />
    </>
  );
}
