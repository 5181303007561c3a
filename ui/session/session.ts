// The session procedures: signing in with the form, restoring the last session at start,
// remembering the last e-mail and signing out. They change the auth store only through its
// actions.
//
// A restore that outlives its guard can still be running when the user signs in with the form (or
// signs out of the provisional session). Each such change by hand starts a new generation, and a
// restore drops its remaining steps once the generation it started in is over: it neither signs
// the old token back in nor signs the new user out.

import type { HostApi } from '../platform';
import type { ServiceClient, User } from '../service';
import type { AuthStore } from './authStore';
import { openSettings } from './settings';

/** How long the spinner may wait for the restore before the sign-in screen is shown. */
export const RESTORE_GUARD_MS = 5000;

const LOGIN_FALLBACK_MESSAGE = 'Login failed. Please try again.';

export interface SessionDeps {
  host: HostApi;
  service: Pick<ServiceClient, 'signInEmail' | 'getSession' | 'getFullOrganization'>;
  auth: AuthStore;
}

export type LoginOutcome = { ok: true } | { ok: false; message: string };

/** A running restore; `cancel` marks it cancelled and clears its guard timer. */
export interface RestoreRun {
  cancel: () => void;
  /** Settles when the restore has run its course, however it ended. */
  done: Promise<void>;
}

export interface Session {
  login: (email: string, password: string) => Promise<LoginOutcome>;
  autoLogin: () => RestoreRun;
  rememberEmail: () => Promise<void>;
  signOut: () => Promise<void>;
}

/** The text for the sign-in screen's error line. */
export function loginFailureMessage(failure: unknown): string {
  let message: string | undefined;
  if (failure instanceof Error) message = failure.message;
  else if (typeof failure === 'string') message = failure;
  else {
    try {
      message = JSON.stringify(failure);
    } catch {
      message = undefined;
    }
  }
  return message ? message : LOGIN_FALLBACK_MESSAGE;
}

export function createSession({ host, service, auth }: SessionDeps): Session {
  let handChanges = 0;

  async function login(email: string, password: string): Promise<LoginOutcome> {
    let result;
    try {
      result = await service.signInEmail(email, password);
    } catch (failure) {
      console.error('Login error:', failure);
      return { ok: false, message: loginFailureMessage(failure) };
    }

    try {
      // The entry is keyed by the address as typed; the remembered e-mail is the service's form.
      await host.invoke('store_credentials', { email, token: result.token });
    } catch (failure) {
      console.warn('Failed to store in keychain:', failure);
    }

    handChanges += 1;
    auth.setAuth(result.token, result.user ?? null);

    try {
      auth.setOrganization(await service.getFullOrganization());
    } catch {
      // The header simply shows no organization name.
    }
    return { ok: true };
  }

  function autoLogin(): RestoreRun {
    const generation = handChanges;
    let cancelled = false;
    // The user signed in or out by hand meanwhile: that change stands, whatever the restore finds.
    const superseded = () => handChanges !== generation;
    // True once the gate went away or the restore was superseded.
    const dropped = () => cancelled || superseded();
    // Ends the restore without a session; after a change by hand there is nothing left to end.
    const settle = () => {
      if (!superseded()) auth.setLoading(false);
    };

    const guard = setTimeout(() => {
      if (auth.getState().isLoading) {
        console.warn('Auto-login timed out');
        auth.setLoading(false);
      }
    }, RESTORE_GUARD_MS);

    async function restore(): Promise<void> {
      try {
        const settings = await openSettings(host);
        const email = await settings.get('email');
        if (typeof email !== 'string' || email === '' || dropped()) {
          settle();
          return;
        }

        const token = await host.invoke('get_credentials', { email });
        if (!token || dropped()) {
          settle();
          return;
        }

        const provisional: User = { id: '', name: '', email, image: null };
        auth.setAuth(token, provisional);

        const session = await service.getSession();
        if (dropped()) return;
        if (!session?.user) throw new Error('No session for the stored token');
        auth.setAuth(token, session.user);
      } catch (failure) {
        console.warn('Auto-login failed:', failure);
        if (!dropped()) auth.logout();
        return;
      }

      try {
        const organization = await service.getFullOrganization();
        if (!dropped()) auth.setOrganization(organization);
      } catch {
        // Signed in all the same; the header shows no organization name.
      }
    }

    const done = restore().finally(() => clearTimeout(guard));
    return {
      cancel: () => {
        cancelled = true;
        clearTimeout(guard);
      },
      done,
    };
  }

  async function rememberEmail(): Promise<void> {
    const { token, user } = auth.getState();
    if (!token || !user?.email) return;
    try {
      const settings = await openSettings(host);
      await settings.set('email', user.email);
    } catch (failure) {
      console.warn(failure);
    }
  }

  async function signOut(): Promise<void> {
    handChanges += 1;
    const email = auth.getState().user?.email;
    if (email) {
      try {
        await host.invoke('delete_credentials', { email });
        const settings = await openSettings(host);
        await settings.delete('email');
      } catch (failure) {
        console.warn('Logout cleanup error:', failure);
      }
    }
    auth.logout();
  }

  return { login, autoLogin, rememberEmail, signOut };
}
