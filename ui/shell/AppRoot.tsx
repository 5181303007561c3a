import { session as appSession } from '../session';
import type { Session } from '../session';
import { AppErrorGuard } from './AppErrorGuard';
import { RootGate } from './RootGate';
import type { TabViews } from './tabViews';
// After the kit's stylesheet, which the screens bring in.
import './shell.css';

export interface AppRootProps {
  session?: Session;
  tabs?: TabViews;
}

/** The root of the interface: the error guard around the gate. */
export function AppRoot({ session = appSession, tabs }: AppRootProps) {
  return (
    <AppErrorGuard>
      <RootGate session={session} tabs={tabs} />
    </AppErrorGuard>
  );
}
