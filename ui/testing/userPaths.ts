// The long ways a user takes through the screens, step by step as the user takes them.

import { screen } from '@testing-library/react';
import type { UserEvent } from '@testing-library/user-event';

import { ada } from './records';

/** Waits for the sign-in form, fills it in and sends it with Enter. */
export async function signInThroughForm(
  user: UserEvent,
  email: string = ada.email,
  password = 'secret',
): Promise<void> {
  await user.type(await screen.findByLabelText('Email'), email);
  await user.type(screen.getByLabelText('Password'), `${password}{Enter}`);
}
