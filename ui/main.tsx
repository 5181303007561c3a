import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import './shell/base.css';
import { host } from './platform';
import { service } from './service';
import { authStore } from './session/authStore';

if (__VANTRELL_E2E_HOOKS__) {
  // End-to-end tests drive the real client through WebDriver from here.
  window.__vantrell = { host, service, authStore };
}

// Shown until the screens take over.
function Placeholder() {
  return (
    <div className="app-placeholder">
      <div className="app-spinner" role="status" aria-label="Loading" />
    </div>
  );
}

const container = document.getElementById('root');
if (!container) throw new Error('The document has no #root element.');
createRoot(container).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
