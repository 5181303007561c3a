// Hands the objects of the composition root down to the views, each feature through its own
// provider: a view asks for the session, the uploads or the browsing objects it uses, and for
// nothing else.

import { useMemo } from 'react';
import type { ReactNode } from 'react';

import type { App } from './app';
import { BrowseProvider } from './browse';
import { SessionProvider } from './session';
import { UploadsProvider } from './upload';

export interface AppProvidersProps {
  app: App;
  children?: ReactNode;
}

export function AppProviders({ app, children }: AppProvidersProps) {
  const session = useMemo(() => ({ session: app.session, authStore: app.authStore }), [app]);
  const uploads = useMemo(
    () => ({
      uploads: app.uploads,
      store: app.uploadStore,
      files: app.host.files,
      unsentWork: app.unsentWork,
    }),
    [app],
  );
  const browse = useMemo(
    () => ({
      patientDirectory: app.patientDirectory,
      fileCatalog: app.fileCatalog,
      images: app.images,
      service: app.service,
    }),
    [app],
  );
  return (
    <SessionProvider value={session}>
      <UploadsProvider value={uploads}>
        <BrowseProvider value={browse}>{children}</BrowseProvider>
      </UploadsProvider>
    </SessionProvider>
  );
}
