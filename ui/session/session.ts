// The session procedures: signing in with the form, restoring the last session at start,
// remembering the last e-mail and signing out. They change the auth store only through its
// actions.
//
// A restore that outlives its guard can still be running when the user signs in with the form (or
// signs out of the provisional session). Each such change by hand starts a new generation, and a
// restore drops its remaining steps once the generation it started in is over: it neither signs
// the old token back in nor signs the new user out.
//
// What the program keeps on disk for one account (the page caches) is bound to each account before
// the session shows anything of it: before the main screen appears for a sign-in or a restore, and
// again as the real user and the organization become known. What the program holds in memory for
// the account signed in (its uploads) ends with it: every way out of a session ends it first,
// before anything is awaited, since each request reads the token as it starts.

import { failureText, HOST_CALLS, isHostFailure, loggable } from '../platform';
import type { HostApi } from '../platform';
import type { Organization, ServiceClient, User } from '../service';
import type { AuthStore } from './authStore';
import { openSettings } from './settings';

/** How long the spinner may wait for the restore before the sign-in screen is shown. */
export const RESTORE_GUARD_MS = 5000;

const LOGIN_FALLBACK_MESSAGE = 'Login failed. Please try again.';

/**
 * What is known of the account being signed in at a step of signing in; a member not known yet
 * is absent (the provisional user of a restore has no id).
 */
export interface SignedInAccount {
  email?: string;
  userId?: string;
  /** The active organization's id; null when the user has none. */
  organizationId?: string | null;
}

export interface SessionDeps {
  host: HostApi;
  service: Pick<ServiceClient, 'signInEmail' | 'getSession' | 'getFullOrganization'>;
  auth: AuthStore;
  /**
   * Binds what is kept for one account to the account being signed in; the session waits for it
   * before it shows that account. Nothing is bound when absent.
   */
  bindAccount?: (account: SignedInAccount) => Promise<void>;
  /**
   * Ends what the account signed in has under way and on view (its uploads), at once; the session
   * calls it before it signs out. Nothing is ended when absent.
   */
  endAccount?: () => void;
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
  /**
   * The e-mail that the last restore found remembered but could not sign in with (no stored token,
   * or a token the service no longer takes), so the sign-in form can offer it; empty otherwise,
   * and after every sign-in or sign-out by hand.
   */
  rememberedEmail: () => string;
}

/** The text for the sign-in screen's error line. */
export function loginFailureMessage(failure: unknown): string {
  let message: string | undefined;
  if (failure instanceof Error) message = failure.message;
  else if (isHostFailure(failure)) message = failureText(failure);
  else {
    try {
      message = JSON.stringify(failure);
    } catch {
      message = undefined;
    }
  }
  return message ? message : LOGIN_FALLBACK_MESSAGE;
}

function accountOf(user: User | null | undefined): SignedInAccount {
  return user ? { email: user.email, userId: user.id } : {};
}

function withOrganization(account: SignedInAccount, organization: Organization | null) {
  if (organization === null) return { ...account, organizationId: null };
  const { id } = organization;
  return typeof id === 'string' ? { ...account, organizationId: id } : account;
}

export function createSession({
  host,
  service,
  auth,
  bindAccount,
  endAccount,
}: SessionDeps): Session {
  let handChanges = 0;
  let remembered = '';

  // Signing out must happen whatever the ending did.
  const end = () => {
    try {
      endAccount?.();
    } catch (failure) {
      console.warn('Logout cleanup error:', loggable(failure));
    }
  };

  // A binding that fails must not keep anyone from signing in.
  const bind = async (account: SignedInAccount) => {
    try {
      await bindAccount?.(account);
    } catch {
      // The binding keeps its caches safe by itself.
    }
  };

  async function login(email: string, password: string): Promise<LoginOutcome> {
    let result;
    try {
      result = await service.signInEmail(email, password);
    } catch (failure) {
      console.error('Login error:', loggable(failure));
      return { ok: false, message: loginFailureMessage(failure) };
    }

    try {
      // The entry is keyed by the address as typed; the remembered e-mail is the service's form.
      await host.invoke(HOST_CALLS.storeCredentials, { email, token: result.token });
    } catch (failure) {
      console.warn('Failed to store in keychain:', loggable(failure));
    }

    handChanges += 1;
    remembered = '';
    const account = accountOf(result.user);
    await bind(account);
    auth.setAuth(result.token, result.user ?? null);

    try {
      const organization = await service.getFullOrganization();
      await bind(withOrganization(account, organization));
      auth.setOrganization(organization);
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
      let user: User;
      try {
        const settings = await openSettings(host);
        const email = await settings.get('email');
        if (typeof email !== 'string' || email === '' || dropped()) {
          settle();
          return;
        }
        remembered = email;

        const token = await host.invoke(HOST_CALLS.getCredentials, { email });
        if (!token || dropped()) {
          settle();
          return;
        }

        // All that is known of the account before the main screen shows is the e-mail.
        await bind({ email });
        if (dropped()) {
          settle();
          return;
        }
        const provisional: User = { id: '', name: '', email, image: null };
        auth.setAuth(token, provisional);

        const session = await service.getSession();
        if (dropped()) return;
        if (!session?.user) throw new Error('No session for the stored token');
        user = session.user;
        await bind(accountOf(user));
        if (dropped()) return;
        auth.setAuth(token, user);
      } catch (failure) {
        console.warn('Auto-login failed:', loggable(failure));
        if (!dropped()) {
          end();
          auth.logout();
        }
        return;
      }

      try {
        const organization = await service.getFullOrganization();
        if (dropped()) return;
        await bind(withOrganization(accountOf(user), organization));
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
      console.warn(loggable(failure));
    }
  }

  async function signOut(): Promise<void> {
    handChanges += 1;
    // The next person at this computer starts from an empty form.
    remembered = '';
    end();
    const email = auth.getState().user?.email;
    if (email) {
      try {
        await host.invoke(HOST_CALLS.deleteCredentials, { email });
        const settings = await openSettings(host);
        await settings.delete('email');
      } catch (failure) {
        console.warn('Logout cleanup error:', loggable(failure));
      }
    }
    auth.logout();
  }

  return { login, autoLogin, rememberEmail, signOut, rememberedEmail: () => remembered };
}
