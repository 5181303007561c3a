import { createRoot } from 'react-dom/client';

import { createApp } from './app';
import { AppProviders } from './AppProviders';
import { AppRoot } from './shell';

const app = createApp();

if (__VANTRELL_E2E_HOOKS__) {
  // End-to-end tests drive the real client through WebDriver from here.
  const { host, service, authStore, uploads, uploadStore } = app;
  window.__vantrell = { host, service, authStore, uploads, uploadStore };
}

const container = document.getElementById('root');
if (!container) throw new Error('The document has no #root element.');

// No StrictMode: its second mounting in development would cancel the first restore, and a
// cancelled restore ends the spinner. The error guard writes its own console line for the
// failures it catches, so React's report of them is left out.
createRoot(container, { onCaughtError: () => {} }).render(
  <AppProviders app={app}>
    <AppRoot />
  </AppProviders>,
);
