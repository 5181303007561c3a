// Hands the objects of the composition root down to the views. It sits beside `app.ts` rather
// than in a subsystem: every folder with views reads it, and the shell in turn draws the views of
// those folders, so a context kept in the shell would tie the two into a loop.

import { createContext, useContext } from 'react';
import type { ReactNode } from 'react';

import type { App } from './app';

const AppContext = createContext<App | null>(null);

export interface AppProviderProps {
  app: App;
  children?: ReactNode;
}

export function AppProvider({ app, children }: AppProviderProps) {
  return <AppContext value={app}>{children}</AppContext>;
}

/** The app's objects; only within an `AppProvider`. */
export function useApp(): App {
  const app = useContext(AppContext);
  if (!app) throw new Error('useApp() needs an AppProvider above it.');
  return app;
}
