// A session for view tests: procedures that record their calls and do only what a test tells
// them, over a real auth store.

import { vi } from 'vitest';

import type { AuthStore, LoginOutcome, RestoreRun, Session } from '../session';

export interface StubSession extends Session {
  login: ReturnType<typeof vi.fn<Session['login']>>;
  autoLogin: ReturnType<typeof vi.fn<Session['autoLogin']>>;
  rememberEmail: ReturnType<typeof vi.fn<Session['rememberEmail']>>;
  signOut: ReturnType<typeof vi.fn<Session['signOut']>>;
  rememberedEmail: ReturnType<typeof vi.fn<Session['rememberedEmail']>>;
  /** The runs `autoLogin` started, in order. */
  runs: (RestoreRun & { cancel: ReturnType<typeof vi.fn<() => void>> })[];
}

/** Sign-in and restore report success and change nothing; sign-out signs `auth` out at once. */
export function stubSession(auth: AuthStore): StubSession {
  const runs: StubSession['runs'] = [];
  return {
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
    rememberedEmail: vi.fn<Session['rememberedEmail']>(() => ''),
  };
}
