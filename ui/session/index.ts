// Who is signed in, and the procedures that sign in, restore, remember the e-mail and sign out.
// The composition root makes the one auth store and session of the running interface; tests make
// their own over a fake host.

export { createAuthStore, useAuthState } from './authStore';
export type { AuthState, AuthStore } from './authStore';
export { createSession, loginFailureMessage, RESTORE_GUARD_MS } from './session';
export type { LoginOutcome, RestoreRun, Session, SessionDeps, SignedInAccount } from './session';
export { openSettings, SETTINGS_FILE } from './settings';
export { SessionProvider, useSession } from './SessionProvider';
export type { SessionContext, SessionProviderProps } from './SessionProvider';
