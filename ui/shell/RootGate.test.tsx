import { act, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { AuthStore } from '../session';
import { ada, createStubApp, renderWithApp } from '../testing';
import { RootGate } from './RootGate';

const shown = () => {
  if (screen.queryByRole('status', { name: 'Loading' })) return 'spinner';
  if (screen.queryByRole('button', { name: 'Sign In' })) return 'sign-in screen';
  if (screen.queryByRole('button', { name: 'Sign out' })) return 'main screen';
  return 'nothing';
};

describe('root gate', () => {
  it.each([
    { state: 'restoring', act: () => {}, shows: 'spinner' },
    {
      state: 'signed out',
      act: (auth: AuthStore) => auth.setLoading(false),
      shows: 'sign-in screen',
    },
    {
      state: 'signed in',
      act: (auth: AuthStore) => auth.setAuth('tok-1', ada),
      shows: 'main screen',
    },
    {
      state: 'signed in while a restore is still marked running',
      act: (auth: AuthStore) => {
        auth.setAuth('tok-1', ada);
        auth.setLoading(true);
      },
      shows: 'spinner',
    },
  ])('shows the $shows when $state', (c) => {
    const app = createStubApp();
    c.act(app.authStore);
    renderWithApp(<RootGate />, app);
    expect(shown()).toBe(c.shows);
  });

  it('follows the session from spinner to sign-in to main screen and back', () => {
    const { authStore } = renderWithApp(<RootGate />).app;
    expect(shown()).toBe('spinner');

    act(() => authStore.setLoading(false));
    expect(shown()).toBe('sign-in screen');
    act(() => authStore.setAuth('tok-1', ada));
    expect(shown()).toBe('main screen');
    act(() => authStore.logout());
    expect(shown()).toBe('sign-in screen');
  });

  it('restores on every mounting and cancels the run when it goes away', () => {
    const first = renderWithApp(<RootGate />);
    const { session } = first.app;
    expect(session.runs).toHaveLength(1);

    first.unmount();
    expect(session.runs[0]?.cancel).toHaveBeenCalledTimes(1);

    renderWithApp(<RootGate />, first.app);
    expect(session.runs).toHaveLength(2);
    expect(session.runs[1]?.cancel).not.toHaveBeenCalled();
  });

  it('remembers the e-mail when mounted and whenever the token changes', () => {
    const { session, authStore } = renderWithApp(<RootGate />).app;
    expect(session.rememberEmail).toHaveBeenCalledTimes(1);

    act(() => authStore.setAuth('tok-1', { ...ada, name: '' }));
    expect(session.rememberEmail).toHaveBeenCalledTimes(2);
    // The real user arrives with the same token: nothing to remember again.
    act(() => authStore.setAuth('tok-1', ada));
    act(() => authStore.setOrganization({ name: 'North Clinic' }));
    expect(session.rememberEmail).toHaveBeenCalledTimes(2);

    act(() => authStore.logout());
    expect(session.rememberEmail).toHaveBeenCalledTimes(3);
  });
});
