import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Folders of the interface meet only through their index files.
const throughIndexFiles = {
  group: ['./*/*', '../*/*', '../../*/*'],
  message: 'Import another folder through its index.ts.',
};
const testKitOnlyInTests = {
  group: ['**/testing', '**/testing/**'],
  message: 'Only tests use the test kit.',
};

export default tseslint.config(
  {
    ignores: ['**/node_modules/', '**/dist/', 'build*/', 'host/', 'e2e/screenshots/', 'e2e/logs/'],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    // Tooling and Node-side code (configs, reference service, end-to-end tests, benchmarks).
    files: ['**/*.{js,mjs,cjs,ts}'],
    ignores: ['ui/**'],
    languageOptions: { globals: globals.node },
  },
  {
    // End-to-end tests and benchmarks also hand functions to the web view to run there.
    files: ['e2e/**/*.{js,mjs,ts}', 'bench/**/*.{js,mjs,ts}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // The interface is checked with type information: floating promises and unsafe `any` flows are
    // the faults that hurt most in asynchronous view code.
    files: ['ui/**/*.{ts,tsx}'],
    extends: [...tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      globals: globals.browser,
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
      },
    },
    rules: {
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['ui/**/*.tsx', 'ui/**/*.ts'],
    ...reactHooks.configs.flat.recommended,
  },
  {
    files: ['ui/**/*.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: [throughIndexFiles] }] },
  },
  {
    // The test kit never reaches the program that ships.
    files: ['ui/**/*.{ts,tsx}'],
    ignores: ['ui/**/*.test.{ts,tsx}', 'ui/testing/**'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [throughIndexFiles, testKitOnlyInTests] }],
    },
  },
);
