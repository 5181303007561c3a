// Hands the session and its auth store down to the views that sign in, restore and sign out.

import { createContext, useContext } from 'react';
import type { ReactNode } from 'react';

import type { AuthStore } from './authStore';
import type { Session } from './session';

export interface SessionContext {
  readonly session: Session;
  readonly authStore: AuthStore;
}

const Context = createContext<SessionContext | null>(null);

export interface SessionProviderProps {
  value: SessionContext;
  children?: ReactNode;
}

export function SessionProvider({ value, children }: SessionProviderProps) {
  return <Context value={value}>{children}</Context>;
}

/** The session and who is signed in; only within a `SessionProvider`. */
export function useSession(): SessionContext {
  const context = useContext(Context);
  if (!context) throw new Error('useSession() needs a SessionProvider above it.');
  return context;
}
