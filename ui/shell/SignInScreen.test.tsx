import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';

import type { LoginOutcome } from '../session';
import { createStubApp, deferred, renderWithApp, signInThroughForm } from '../testing';
import { SignInScreen } from './SignInScreen';

function showScreen({ remembered = '' } = {}) {
  const user = userEvent.setup();
  const app = createStubApp();
  app.session.rememberedEmail.mockReturnValue(remembered);
  const { session } = renderWithApp(<SignInScreen />, app).app;
  const email = screen.getByLabelText('Email');
  const password = screen.getByLabelText('Password');
  const submit = screen.getByRole('button', { name: 'Sign In' });
  return { user, session, email, password, submit };
}

describe('sign-in screen', () => {
  it('starts empty, with its heading, its line and no error', () => {
    const { email, password } = showScreen();

    expect(screen.getByRole('heading', { name: 'Vantrell Uploader' })).toBeDefined();
    expect(screen.getByText('Sign in to upload files for your patients')).toBeDefined();
    expect(email).toMatchObject({ id: 'email', type: 'email', value: '', required: true });
    expect(password).toMatchObject({ id: 'password', type: 'password', value: '', required: true });
    expect(password.getAttribute('placeholder')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('takes the focus in the e-mail field, so typing goes there at once', async () => {
    const { user, email } = showScreen();
    expect(document.activeElement).toBe(email);
    await user.keyboard('ada@clinic.example');
    expect((email as HTMLInputElement).value).toBe('ada@clinic.example');
  });

  it('offers the e-mail of a session that could not be restored, with the focus in the password', () => {
    const { email, password } = showScreen({ remembered: 'ada@clinic.example' });
    expect((email as HTMLInputElement).value).toBe('ada@clinic.example');
    expect(document.activeElement).toBe(password);
  });

  it('focuses a field when its label is clicked', async () => {
    const { user, password } = showScreen();
    await user.click(screen.getByText('Password'));
    expect(document.activeElement).toBe(password);
  });

  it.each([
    { name: 'both fields empty', email: '', password: '' },
    { name: 'no password', email: 'ada@clinic.example', password: '' },
    { name: 'no e-mail', email: '', password: 'secret' },
    { name: 'a malformed address', email: 'ada.clinic.example', password: 'secret' },
  ])('leaves the submit to the web view’s validation with $name', async (c) => {
    const { user, session, email, password, submit } = showScreen();
    if (c.email) await user.type(email, c.email);
    if (c.password) await user.type(password, c.password);

    await user.click(submit);
    await user.keyboard('{Enter}');

    expect(session.login).not.toHaveBeenCalled();
  });

  it('sends the address without surrounding spaces and the password exactly as typed', async () => {
    const { user, session } = showScreen();
    await signInThroughForm(user, '  ada@clinic.example ', ' pass word ');

    expect(session.login.mock.calls).toEqual([['ada@clinic.example', ' pass word ']]);
  });

  it('is busy while signing in, then shows the message and keeps what was typed', async () => {
    const { user, session, email, password, submit } = showScreen();
    const attempt = deferred<LoginOutcome>();
    session.login.mockReturnValueOnce(attempt.promise);
    await user.type(email, 'ada@clinic.example');
    await user.type(password, 'wrong');

    await user.click(submit);
    expect([email, password, submit].map((field) => (field as HTMLInputElement).disabled)).toEqual([
      true,
      true,
      true,
    ]);
    await user.click(submit);
    expect(session.login).toHaveBeenCalledTimes(1);

    attempt.resolve({ ok: false, message: 'Invalid email or password' });
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      'Invalid email or password',
    );
    expect([email, password, submit].map((field) => (field as HTMLInputElement).disabled)).toEqual([
      false,
      false,
      false,
    ]);
    expect(email).toHaveProperty('value', 'ada@clinic.example');
    expect(password).toHaveProperty('value', 'wrong');
  });

  it('clears the message as the next attempt starts', async () => {
    const { user, session } = showScreen();
    session.login.mockResolvedValueOnce({ ok: false, message: 'Sign in failed' });
    await signInThroughForm(user, 'ada@clinic.example', 'wrong');
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Sign in failed');

    const next = deferred<LoginOutcome>();
    session.login.mockReturnValueOnce(next.promise);
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(screen.queryByRole('alert')).toBeNull();

    next.resolve({ ok: true });
    await screen.findByRole('button', { name: 'Sign In' });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
