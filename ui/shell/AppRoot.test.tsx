// The whole road from start to main screen and back, with the real session over a fake host.

import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createFakeHost } from '../platform';
import type { FakeAnswer } from '../platform';
import { createServiceClient } from '../service/client';
import type { User } from '../service/records';
import { createAuthStore } from '../session/authStore';
import { createSession, RESTORE_GUARD_MS } from '../session/session';
import { SETTINGS_FILE } from '../session/settings';
import { AppRoot } from './AppRoot';

const BASE = 'https://api.vantrell.test';
const ada: User = { id: 'u1', name: 'Ada Lovelace', email: 'ada@clinic.example', image: null };

const json = (body: unknown, status = 200): FakeAnswer => ({
  status,
  headers: [['Content-Type', 'application/json']],
  body: JSON.stringify(body),
});

function program(stored: { email?: string; vault?: Record<string, string> } = {}) {
  const host = createFakeHost();
  const vault = new Map(Object.entries(stored.vault ?? {}));
  host.handle('store_credentials', ({ email, token }) => {
    vault.set(email, token);
    return null;
  });
  host.handle('get_credentials', ({ email }) => vault.get(email) ?? null);
  host.handle('delete_credentials', ({ email }) => {
    vault.delete(email);
    return null;
  });
  if (stored.email) host.stores.files.set(SETTINGS_FILE, JSON.stringify({ email: stored.email }));
  const settings = () => host.stores.contents(SETTINGS_FILE);

  const auth = createAuthStore();
  const service = createServiceClient({
    host,
    getToken: () => auth.getState().token,
    baseUrl: BASE,
  });
  const session = createSession({ host, service, auth });
  host.http.route(/get-full-organization$/, json({ name: 'North Clinic' }));

  vi.spyOn(console, 'log').mockImplementation(() => {});
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  return { host, vault, settings, session, warn };
}

const header = () => screen.getByRole('banner');

afterEach(() => {
  vi.useRealTimers();
});

describe('from start to main screen', () => {
  it('first start: sign in with the form, see the main screen, sign out to an empty form', async () => {
    const p = program();
    p.host.http.route(/sign-in\/email$/, json({ token: 'tok-1', user: ada }));
    const user = userEvent.setup();
    render(<AppRoot session={p.session} />);

    await user.type(await screen.findByLabelText('Email'), 'ada@clinic.example');
    await user.type(screen.getByLabelText('Password'), 'secret{Enter}');

    await waitFor(() => expect(within(header()).getByText('North Clinic')).toBeDefined());
    expect(within(header()).getByText('Ada Lovelace')).toBeDefined();
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Upload');
    expect(p.vault.get('ada@clinic.example')).toBe('tok-1');
    await waitFor(() => expect(p.settings()?.email).toBe('ada@clinic.example'));

    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByLabelText('Email')).toHaveProperty('value', '');
    expect(screen.getByLabelText('Password')).toHaveProperty('value', '');
    expect(p.vault.size).toBe(0);
    expect(p.settings()).toEqual({});
    expect(p.warn).not.toHaveBeenCalled();
  });

  it('a wrong password shows the service’s message on the form', async () => {
    const p = program();
    p.host.http.route(/sign-in\/email$/, json({ message: 'Invalid email or password' }, 401));
    const user = userEvent.setup();
    render(<AppRoot session={p.session} />);

    await user.type(await screen.findByLabelText('Email'), 'ada@clinic.example');
    await user.type(screen.getByLabelText('Password'), 'wrong{Enter}');

    expect((await screen.findByRole('alert')).textContent).toBe('Invalid email or password');
  });

  it('a remembered session comes back without the form, the e-mail first', async () => {
    const p = program({ email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } });
    let answer!: (reply: FakeAnswer) => void;
    p.host.http.route(
      /get-session$/,
      () => new Promise<FakeAnswer>((resolve) => (answer = resolve)),
    );
    render(<AppRoot session={p.session} />);

    expect(
      await within(await screen.findByRole('banner')).findByText('ada@clinic.example'),
    ).toBeDefined();
    expect(screen.queryByLabelText('Email')).toBeNull();

    act(() => answer(json({ user: ada })));
    expect(await within(header()).findByText('Ada Lovelace')).toBeDefined();
  });

  it('a vault read that hangs: spinner for the guard time, then the form, then the late session', async () => {
    vi.useFakeTimers();
    const p = program({ email: 'ada@clinic.example' });
    let read!: (token: string) => void;
    p.host.handle('get_credentials', () => new Promise<string>((resolve) => (read = resolve)));
    p.host.http.route(/get-session$/, json({ user: ada }));
    render(<AppRoot session={p.session} />);

    await act(() => vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS - 1));
    expect(screen.getByRole('status', { name: 'Loading' })).toBeDefined();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeDefined();
    expect(p.warn.mock.calls).toEqual([['Auto-login timed out']]);

    await act(async () => {
      read('tok-1');
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(within(header()).getByText('Ada Lovelace')).toBeDefined();
  });
});
