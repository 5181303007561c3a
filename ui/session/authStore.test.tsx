import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import type { Organization, User } from '../service';
import { createAuthStore, initialAuthState, useAuthState } from './authStore';
import type { AuthState, AuthStore } from './authStore';

const ada: User = { id: 'u1', name: 'Ada', email: 'ada@clinic.example', image: null, role: 'x' };
const bob: User = { id: 'u2', name: '', email: 'bob@clinic.example', image: null };
const clinic: Organization = { name: 'North Clinic', slug: 'north' };

type Action = (store: AuthStore) => void;
const setAuth =
  (token: string, user: User): Action =>
  (s) =>
    s.setAuth(token, user);
const setOrganization =
  (organization: Organization | null): Action =>
  (s) =>
    s.setOrganization(organization);
const setLoading =
  (flag: boolean): Action =>
  (s) =>
    s.setLoading(flag);
const logout: Action = (s) => s.logout();

const cases: { name: string; actions: Action[]; expected: AuthState }[] = [
  { name: 'starts restoring with nothing held', actions: [], expected: initialAuthState },
  {
    name: 'setAuth signs in and ends the restore',
    actions: [setAuth('t1', ada)],
    expected: { token: 't1', user: ada, organization: null, isLoading: false },
  },
  {
    name: 'setAuth keeps the organization already held',
    actions: [setOrganization(clinic), setAuth('t2', bob)],
    expected: { token: 't2', user: bob, organization: clinic, isLoading: false },
  },
  {
    name: 'a second setAuth replaces token and user',
    actions: [setAuth('t1', ada), setOrganization(clinic), setAuth('t2', bob)],
    expected: { token: 't2', user: bob, organization: clinic, isLoading: false },
  },
  {
    name: 'setOrganization with null clears only the organization',
    actions: [setAuth('t1', ada), setOrganization(clinic), setOrganization(null)],
    expected: { token: 't1', user: ada, organization: null, isLoading: false },
  },
  {
    name: 'setLoading changes only the flag',
    actions: [setAuth('t1', ada), setLoading(true)],
    expected: { token: 't1', user: ada, organization: null, isLoading: true },
  },
  {
    name: 'logout clears all three records and ends the restore',
    actions: [setAuth('t1', ada), setOrganization(clinic), setLoading(true), logout],
    expected: { token: null, user: null, organization: null, isLoading: false },
  },
  {
    name: 'logout while restoring leaves the restore',
    actions: [logout],
    expected: { token: null, user: null, organization: null, isLoading: false },
  },
];

describe('AuthStore', () => {
  it.each(cases)('$name', ({ actions, expected }) => {
    const store = createAuthStore();
    for (const action of actions) action(store);
    expect(store.getState()).toEqual(expected);
  });

  it('keeps records whole, unknown members included', () => {
    const store = createAuthStore();
    store.setAuth('t1', ada);
    store.setOrganization(clinic);
    expect(store.getState().user).toBe(ada);
    expect(store.getState().organization).toBe(clinic);
  });

  it('notifies every subscriber once per action, even when nothing changes', () => {
    const store = createAuthStore();
    const first = vi.fn();
    const second = vi.fn();
    store.subscribe(first);
    const unsubscribe = store.subscribe(second);

    store.setLoading(true);
    store.setOrganization(null);
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenCalledTimes(2);

    unsubscribe();
    store.logout();
    expect(first).toHaveBeenCalledTimes(3);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it('shows a subscriber the whole effect of the action it is told about', () => {
    const store = createAuthStore();
    store.setOrganization(clinic);
    store.setAuth('t1', ada);
    const seen: AuthState[] = [];
    store.subscribe(() => seen.push(store.getState()));

    store.logout();
    expect(seen).toEqual([{ token: null, user: null, organization: null, isLoading: false }]);
  });

  it('gives the same snapshot between actions and a new one after each', () => {
    const store = createAuthStore();
    const before = store.getState();
    expect(store.getState()).toBe(before);

    store.setLoading(true);
    const after = store.getState();
    expect(after).not.toBe(before);
    expect(after).toEqual(before);
    // A snapshot already handed out never changes under its reader.
    store.setAuth('t1', ada);
    expect(after.token).toBeNull();
    expect(Object.isFrozen(after)).toBe(true);
  });

  it('tells every subscriber even when one unsubscribes another while being told', () => {
    const store = createAuthStore();
    const late = vi.fn();
    let unsubscribeLate = () => {};
    store.subscribe(() => unsubscribeLate());
    unsubscribeLate = store.subscribe(late);

    store.logout();
    expect(late).toHaveBeenCalledTimes(1);
    store.logout();
    expect(late).toHaveBeenCalledTimes(1);
  });

  it('draws a view again after each action', () => {
    const store = createAuthStore();
    function Who() {
      const { user, isLoading } = useAuthState(store);
      return <p>{isLoading ? 'restoring' : (user?.email ?? 'signed out')}</p>;
    }
    render(<Who />);
    expect(screen.getByText('restoring')).toBeDefined();

    act(() => store.setAuth('t1', ada));
    expect(screen.getByText('ada@clinic.example')).toBeDefined();

    act(() => store.logout());
    expect(screen.getByText('signed out')).toBeDefined();
  });
});
