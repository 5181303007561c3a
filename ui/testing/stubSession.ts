// A session for view tests: a real auth store, and procedures that record their calls and do
// only what a test tells them.

import { vi } from 'vitest';

import { createAuthStore } from '../session';
import type { LoginOutcome, RestoreRun, Session } from '../session';

export interface StubSession extends Session {
  login: ReturnType<typeof vi.fn<Session['login']>>;
  autoLogin: ReturnType<typeof vi.fn<Session['autoLogin']>>;
  rememberEmail: ReturnType<typeof vi.fn<Session['rememberEmail']>>;
  signOut: ReturnType<typeof vi.fn<Session['signOut']>>;
  /** The runs `autoLogin` started, in order. */
  runs: (RestoreRun & { cancel: ReturnType<typeof vi.fn<() => void>> })[];
}

export function stubSession(): StubSession {
  const auth = createAuthStore();
  const runs: StubSession['runs'] = [];
  return {
    auth,
    runs,
    login: vi.fn<Session['login']>(() => Promise.resolve<LoginOutcome>({ ok: true })),
    autoLogin: vi.fn<Session['autoLogin']>(() => {
      const run = { cancel: vi.fn<() => void>(), done: Promise.resolve() };
      runs.push(run);
      return run;
    }),
    rememberEmail: vi.fn<Session['rememberEmail']>(() => Promise.resolve()),
    signOut: vi.fn<Session['signOut']>(() => {
      auth.logout();
      return Promise.resolve();
    }),
  };
}
