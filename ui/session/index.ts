// The session of the running interface, over the real host, service client and auth store. Tests
// build their own with `createSession` and a fake host.

import { host } from '../platform';
import { service } from '../service';
import { authStore } from './authStore';
import { createSession } from './session';

export { authStore, createAuthStore, useAuthState } from './authStore';
export type { AuthState, AuthStore } from './authStore';
export { createSession, loginFailureMessage, RESTORE_GUARD_MS } from './session';
export type { LoginOutcome, RestoreRun, Session, SessionDeps } from './session';
export { openSettings, SETTINGS_FILE } from './settings';

export const session = createSession({ host, service, auth: authStore });
