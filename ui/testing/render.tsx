import { render } from '@testing-library/react';
import type { RenderResult } from '@testing-library/react';
import type { ReactNode } from 'react';

import type { App } from '../app';
import { AppProviders } from '../AppProviders';
import { createStubApp } from './fakeApp';
import type { StubApp } from './fakeApp';

/**
 * Draws a view as the program would, below the features' providers (a rerender keeps it there), and
 * hands back the app: the one given, or else a stub app made for the view.
 */
export function renderWithApp(ui: ReactNode): RenderResult & { app: StubApp };
export function renderWithApp<A extends App>(ui: ReactNode, app: A): RenderResult & { app: A };
export function renderWithApp(ui: ReactNode, app: App = createStubApp()) {
  const result = render(ui, {
    wrapper: ({ children }) => <AppProviders app={app}>{children}</AppProviders>,
  });
  return { ...result, app };
}
