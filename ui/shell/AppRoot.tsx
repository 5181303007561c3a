import type { TabViews } from '../tabs';
import { AppErrorGuard } from './AppErrorGuard';
import { RootGate } from './RootGate';
// After the kit's stylesheet, which the screens bring in.
import './shell.css';

export interface AppRootProps {
  tabs?: TabViews;
}

/** The root of the interface, below the features' providers: the error guard, the gate. */
export function AppRoot({ tabs }: AppRootProps) {
  return (
    <AppErrorGuard>
      <RootGate tabs={tabs} />
    </AppErrorGuard>
  );
}
