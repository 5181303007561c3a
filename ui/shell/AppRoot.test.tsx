// The whole road from start to main screen and back, with the real session over a fake host.

import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { RESTORE_GUARD_MS } from '../session';
import {
  ada,
  answerAuth,
  clinic,
  createFakeApp,
  json,
  quietConsole,
  renderWithApp,
  signInThroughForm,
} from '../testing';
import type { FakeAnswer, FakeAppOptions } from '../testing';
import { AppRoot } from './AppRoot';

function program(stored: FakeAppOptions = {}) {
  const app = createFakeApp(stored);
  answerAuth(app.host, { organization: json(clinic) });
  const { warn } = quietConsole();
  return { app, warn };
}

const header = () => screen.getByRole('banner');

afterEach(() => {
  vi.useRealTimers();
});

describe('from start to main screen', () => {
  it('first start: sign in with the form, see the main screen, sign out to an empty form', async () => {
    const { app, warn } = program();
    answerAuth(app.host, { signIn: json({ token: 'tok-1', user: ada }) });
    const user = userEvent.setup();
    renderWithApp(<AppRoot />, app);

    await signInThroughForm(user, 'ada@clinic.example', 'secret');

    await waitFor(() => expect(within(header()).getByText('North Clinic')).toBeDefined());
    expect(within(header()).getByText('Ada Lovelace')).toBeDefined();
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Upload');
    expect(app.vault.get('ada@clinic.example')).toBe('tok-1');
    await waitFor(() => expect(app.settings().email).toBe('ada@clinic.example'));

    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByLabelText('Email')).toHaveProperty('value', '');
    expect(screen.getByLabelText('Password')).toHaveProperty('value', '');
    expect(app.vault.size).toBe(0);
    expect(app.settings()).toEqual({});
    expect(warn).not.toHaveBeenCalled();
  });

  it('a wrong password shows the service’s message on the form', async () => {
    const { app } = program();
    answerAuth(app.host, { signIn: json({ message: 'Invalid email or password' }, 401) });
    renderWithApp(<AppRoot />, app);

    await signInThroughForm(userEvent.setup(), 'ada@clinic.example', 'wrong');

    expect((await screen.findByRole('alert')).textContent).toBe('Invalid email or password');
  });

  it('a remembered session comes back without the form, the e-mail first', async () => {
    const { app } = program({
      email: 'ada@clinic.example',
      vault: { 'ada@clinic.example': 'tok-1' },
    });
    let answer!: (reply: FakeAnswer) => void;
    answerAuth(app.host, {
      session: () => new Promise<FakeAnswer>((resolve) => (answer = resolve)),
    });
    renderWithApp(<AppRoot />, app);

    expect(
      await within(await screen.findByRole('banner')).findByText('ada@clinic.example'),
    ).toBeDefined();
    expect(screen.queryByLabelText('Email')).toBeNull();

    act(() => answer(json({ user: ada })));
    expect(await within(header()).findByText('Ada Lovelace')).toBeDefined();
  });

  it('a vault read that hangs: spinner for the guard time, then the form, then the late session', async () => {
    vi.useFakeTimers();
    const { app, warn } = program({ email: 'ada@clinic.example' });
    let read!: (token: string) => void;
    app.host.handle('get_credentials', () => new Promise<string>((resolve) => (read = resolve)));
    answerAuth(app.host, { session: json({ user: ada }) });
    renderWithApp(<AppRoot />, app);

    await act(() => vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS - 1));
    expect(screen.getByRole('status', { name: 'Loading' })).toBeDefined();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeDefined();
    expect(warn.mock.calls).toEqual([['Auto-login timed out']]);

    await act(async () => {
      read('tok-1');
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(within(header()).getByText('Ada Lovelace')).toBeDefined();
  });
});
