import { useLayoutEffect, useRef, useState } from 'react';
import type { FormEvent } from 'react';

import { Button, Input, Label, Spinner } from '../kit';
import { useSession } from '../session';

/**
 * The sign-in form. The fields are left to the web view: it validates them before a submit, and
 * the e-mail field's value comes without line breaks or surrounding white space. The form takes
 * the focus as it shows, so typing goes somewhere: at the e-mail field, or at the password when
 * the e-mail of a session that could not be restored is offered.
 */
export function SignInScreen() {
  const { session } = useSession();
  const emailField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // Read once: the form is made anew for every showing.
  const [remembered] = useState(() => session.rememberedEmail());

  useLayoutEffect(() => {
    (remembered === '' ? emailField : passwordField).current?.focus();
  }, [remembered]);

  async function signIn() {
    setError('');
    setBusy(true);
    try {
      const outcome = await session.login(
        emailField.current?.value ?? '',
        passwordField.current?.value ?? '',
      );
      if (!outcome.ok) setError(outcome.message);
    } finally {
      setBusy(false);
    }
  }

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    void signIn();
  };

  return (
    <main className="sign-in">
      <div className="sign-in-column">
        <div className="sign-in-intro">
          <h1 className="sign-in-title">Vantrell Uploader</h1>
          <p className="sign-in-subtitle">Sign in to upload files for your patients</p>
        </div>
        <form className="sign-in-form" onSubmit={submit}>
          <div className="sign-in-field">
            <Label htmlFor="email">Email</Label>
            <Input
              ref={emailField}
              id="email"
              type="email"
              placeholder="doctor@clinic.com"
              autoComplete="username"
              defaultValue={remembered}
              required
              disabled={busy}
            />
          </div>
          <div className="sign-in-field">
            <Label htmlFor="password">Password</Label>
            <Input
              ref={passwordField}
              id="password"
              type="password"
              autoComplete="current-password"
              required
              disabled={busy}
            />
          </div>
          {error && (
            <p className="sign-in-error" role="alert">
              {error}
            </p>
          )}
          <Button className="sign-in-submit" type="submit" variant="accent-pill" disabled={busy}>
            {busy && <Spinner />}
            Sign In
          </Button>
        </form>
      </div>
    </main>
  );
}
