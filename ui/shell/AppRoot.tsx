import type { App } from '../app';
import { AppProvider } from '../appContext';
import { AppErrorGuard } from './AppErrorGuard';
import { RootGate } from './RootGate';
import type { TabViews } from './tabViews';
// After the kit's stylesheet, which the screens bring in.
import './shell.css';

export interface AppRootProps {
  app: App;
  tabs?: TabViews;
}

/** The root of the interface: the app's objects for every view below, the error guard, the gate. */
export function AppRoot({ app, tabs }: AppRootProps) {
  return (
    <AppProvider app={app}>
      <AppErrorGuard>
        <RootGate tabs={tabs} />
      </AppErrorGuard>
    </AppProvider>
  );
}
