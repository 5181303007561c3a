// The long ways a user takes through the screens, step by step as the user takes them.

import { screen, within } from '@testing-library/react';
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

/**
 * Waits for the patient picker and clicks the patient of that name once the list shows them.
 * Tests of the picker's own keys and highlight drive it themselves.
 */
export async function choosePatient(user: UserEvent, name: string): Promise<void> {
  const picker = await screen.findByRole('dialog', { name: 'Select Patient' });
  await user.click(await within(picker).findByText(name));
}

/** Clicks the file's thumbnail and hands back the preview, once it is open under the file's name. */
export async function openPreview(user: UserEvent, fileName: string): Promise<HTMLElement> {
  await user.click(await screen.findByRole('button', { name: `Preview ${fileName}` }));
  return screen.findByRole('dialog', { name: fileName });
}
