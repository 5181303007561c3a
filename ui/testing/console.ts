import { vi } from 'vitest';

/**
 * Silences the console lines the interface writes, and hands back the spies so a test can check
 * them. Vitest restores the console after each test.
 */
export function quietConsole() {
  return {
    log: vi.spyOn(console, 'log').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  };
}
