import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import { createApp } from './app';
import { HOST_ORIGIN } from './platform';
import { AppRoot } from './shell';
import {
  ada,
  answerAuth,
  answerDownloads,
  clinic,
  createFakeApp,
  downloadedUrl,
  json,
  quietConsole,
  renderWithApp,
  signInThroughForm,
} from './testing';

describe('createApp', () => {
  it('talks to the web view’s host by default, and only when asked', async () => {
    const fetch = vi.fn<typeof globalThis.fetch>(() =>
      Promise.resolve(new Response('null', { status: 200 })),
    );
    vi.stubGlobal('fetch', fetch);

    const app = createApp();
    // Nothing at start may wait on the host: composing the program sends no call.
    expect(fetch).not.toHaveBeenCalled();

    await expect(app.host.invoke('get_credentials', { email: ada.email })).resolves.toBeNull();
    expect(fetch.mock.calls.map(([url]) => url)).toEqual([`${HOST_ORIGIN}/ipc/get_credentials`]);
  });

  it('builds a program whose views, session and service share one auth store', async () => {
    const app = createFakeApp();
    answerAuth(app.host, {
      signIn: json({ token: 'tok-1', user: ada }),
      organization: json(clinic),
      session: json(null),
    });
    quietConsole();
    const user = userEvent.setup();
    renderWithApp(<AppRoot />, app);

    await signInThroughForm(user);

    const header = await screen.findByRole('banner');
    expect(await within(header).findByText('North Clinic')).toBeDefined();
    expect(app.authStore.getState()).toMatchObject({ token: 'tok-1', user: ada });
    const organization = app.host.http.requests.find((r) => r.url.endsWith('organization'));
    expect(organization?.header('authorization')).toBe('Bearer tok-1');

    await user.click(within(header).getByRole('button', { name: 'Sign out' }));
    await screen.findByLabelText('Email');
    await app.service.getSession();
    expect(app.host.http.requests.at(-1)?.header('authorization')).toBeNull();
  });

  it('releases the images downloaded for an account when it signs out', async () => {
    const app = createFakeApp();
    answerAuth(app.host, {
      signIn: json({ token: 'tok-1', user: ada }),
      organization: json(clinic),
    });
    const downloads = answerDownloads(app.host);
    quietConsole();
    await app.session.login(ada.email, 'secret');
    app.images.thumbnailCache.keeperFor('f1')(await app.service.downloadFile('f1', true));
    app.images.fullImageCache.keeperFor('f1')(await app.service.downloadFile('f1', false));

    await app.session.signOut();

    expect(downloads.revoked().sort()).toEqual([
      downloadedUrl('f1', true),
      downloadedUrl('f1', false),
    ]);
    expect(app.images.thumbnailCache.has('f1')).toBe(false);
    expect(app.images.fullImageCache.has('f1')).toBe(false);
  });
});
