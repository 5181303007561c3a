// Who is signed in. The state is replaced as a whole by each action, so a reader between two
// actions sees all of one action's effect or none of it, and React's useSyncExternalStore can
// compare snapshots by identity.

import { useSyncExternalStore } from 'react';

import type { Organization, User } from '../service';

export interface AuthState {
  readonly token: string | null;
  readonly user: User | null;
  readonly organization: Organization | null;
  /** True until the start-up restore has settled. */
  readonly isLoading: boolean;
}

// Members are plain functions, not methods, so they can be handed on alone (as to
// useSyncExternalStore).
export interface AuthStore {
  /** The current values; the same object until the next action. */
  getState: () => AuthState;
  /** Calls `listener` after every action; returns the unsubscribe function. */
  subscribe: (listener: () => void) => () => void;
  /**
   * Signs in: the organization held is kept, the restore is over. The user is null when the
   * sign-in answer carried none.
   */
  setAuth: (token: string, user: User | null) => void;
  setOrganization: (organization: Organization | null) => void;
  setLoading: (isLoading: boolean) => void;
  logout: () => void;
}

export const initialAuthState: AuthState = Object.freeze({
  token: null,
  user: null,
  organization: null,
  isLoading: true,
});

export function createAuthStore(): AuthStore {
  let state = initialAuthState;
  const listeners = new Set<() => void>();

  const apply = (change: Partial<AuthState>) => {
    state = Object.freeze({ ...state, ...change });
    // A listener may unsubscribe another while being notified; everyone subscribed now is told.
    for (const listener of [...listeners]) listener();
  };

  return {
    getState: () => state,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    setAuth: (token, user) => apply({ token, user, isLoading: false }),
    setOrganization: (organization) => apply({ organization }),
    setLoading: (isLoading) => apply({ isLoading }),
    logout: () => apply({ token: null, user: null, organization: null, isLoading: false }),
  };
}

/** The store's current values in a view, drawn again after every action. */
export function useAuthState(store: AuthStore): AuthState {
  return useSyncExternalStore(store.subscribe, store.getState);
}
