import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// Both settings are fixed when the interface is built; CMake passes them through the environment.
const serviceBaseUrl = (process.env.VANTRELL_SERVICE_BASE_URL || 'https://vantrell.co').replace(
  /\/+$/,
  '',
);
const e2eHooks = process.env.VANTRELL_E2E_HOOKS === '1';

export default defineConfig({
  root: 'ui',
  base: '/',
  // Nothing is copied verbatim: the host compiles in exactly the document, one script and one
  // stylesheet.
  publicDir: false,
  plugins: [react()],
  define: {
    __VANTRELL_SERVICE_BASE_URL__: JSON.stringify(serviceBaseUrl),
    __VANTRELL_E2E_HOOKS__: JSON.stringify(e2eHooks),
  },
  // A development build of the host loads the page from exactly this address.
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    sourcemap: false,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // Every asset a stylesheet or script refers to is inlined, so no further file is emitted.
    assetsInlineLimit: () => true,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index.js',
        assetFileNames: 'assets/index[extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Testing Library removes what a test rendered by itself only when `afterEach` is global.
    globals: true,
    include: ['**/*.test.{ts,tsx}'],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
