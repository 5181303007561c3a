/// <reference types="vite/client" />

// Fixed at build time from the environment (see vite.config.ts).
declare const __VANTRELL_SERVICE_BASE_URL__: string;
declare const __VANTRELL_E2E_HOOKS__: boolean;

interface Window {
  /** Present only in builds for end-to-end tests, which drive the real client through it. */
  __vantrell?: Pick<
    import('./app').App,
    'host' | 'service' | 'authStore' | 'uploads' | 'uploadStore'
  >;
}
