import { useEffect } from 'react';

import { useAuthState, useSession } from '../session';
import { Spinner } from '../kit';
import { MainScreen } from './MainScreen';
import { SignInScreen } from './SignInScreen';
import type { TabViews } from '../tabs';

export interface RootGateProps {
  tabs?: TabViews;
}

/** A spinner while the session is restored, then the sign-in screen or the main screen. */
export function RootGate({ tabs }: RootGateProps) {
  const { session, authStore } = useSession();
  const { token, isLoading } = useAuthState(authStore);

  // Every mounting restores anew; leaving cancels the run, so it no longer changes the session.
  useEffect(() => {
    const run = session.autoLogin();
    return run.cancel;
  }, [session]);

  useEffect(() => {
    void session.rememberEmail();
  }, [session, token]);

  if (isLoading) {
    return (
      <div className="root-spinner" role="status" aria-label="Loading">
        <Spinner />
      </div>
    );
  }
  if (token) return <MainScreen tabs={tabs} />;
  return <SignInScreen />;
}
