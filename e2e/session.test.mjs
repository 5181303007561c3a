// From start to main screen and back, in the real program with the reference service and a real
// keyring.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { DEMO, signInThroughScreen, useServiceAndProgram } from './harness.mjs';

describe('the session in the real program', () => {
  const context = useServiceAndProgram();

  // The header's text as the page lays it out.
  const headerText = () =>
    context.run.browser.execute(() => document.querySelector('header')?.innerText ?? '');
  const credentials = (email) =>
    context.run.browser.executeAsync((email, done) => {
      window.__vantrell.host.invoke('get_credentials', { email }).then(
        (token) => done({ token }),
        (failure) => done({ failure: String(failure) }),
      );
    }, email);

  test('first start shows the sign-in screen', async () => {
    const email = await context.run.browser.$('#email');
    await email.waitForDisplayed({ timeout: 10000 });
    assert.equal(await email.getValue(), '');
    await context.run.screenshot('sign-in-empty');
  });

  test('a wrong password shows the service message', async () => {
    await signInThroughScreen(context.run.browser, DEMO.email, 'not-the-password');
    const alert = await context.run.browser.$('[role="alert"]');
    await alert.waitForDisplayed({ timeout: 10000 });
    assert.equal(await alert.getText(), 'Invalid email or password');
    await context.run.screenshot('sign-in-error');
  });

  test('signing in shows the organization and the user in the header', async () => {
    await (await context.run.browser.$('#email')).clearValue();
    await signInThroughScreen(context.run.browser, DEMO.email, DEMO.password);
    await context.run.browser.waitUntil(
      async () => (await headerText()).includes('Bright Smile Dental'),
      {
        timeout: 10000,
      },
    );
    const shown = await headerText();
    assert.match(shown, /Vantrell Uploader/);
    assert.match(shown, /Dana Demo/);
    const tabs = await context.run.browser.$$('[role="tab"]').map((t) => t.getText());
    assert.deepEqual(tabs, ['Upload', 'History', 'Patients']);
    await context.run.screenshot('main-screen');
  });

  test('the keyring holds the token, settings.json the e-mail, the cookie jar no token in the clear', async () => {
    const { token, failure } = await credentials(DEMO.email);
    assert.equal(failure, undefined, failure);
    assert.ok(token && token.length > 10, 'a token in the keyring');
    // The store is written 100 ms after the change.
    await context.run.browser.waitUntil(() => existsSync(context.run.paths.settings), {
      timeout: 5000,
    });
    assert.equal(JSON.parse(readFileSync(context.run.paths.settings, 'utf8')).email, DEMO.email);
    await context.run.browser.waitUntil(() => existsSync(context.run.paths.cookies), {
      timeout: 5000,
    });
    const jar = readFileSync(context.run.paths.cookies);
    const bare = token.split('.')[0];
    assert.equal(jar.includes(bare), false, 'the session token is not readable in the jar');
    assert.equal(jar.includes('better-auth'), false, 'cookie names are not readable either');
  });

  test('closing and starting again restores the session without the form', async () => {
    await context.run.restart();
    await context.run.browser.waitUntil(
      async () => (await headerText()).includes('Bright Smile Dental'),
      {
        timeout: 10000,
      },
    );
    assert.equal(await (await context.run.browser.$('#email')).isExisting(), false);
  });

  test('signing out clears the entry and the e-mail and shows an empty form', async () => {
    await (await context.run.browser.$('button[aria-label="Sign out"]')).click();
    const email = await context.run.browser.$('#email');
    await email.waitForDisplayed({ timeout: 10000 });
    assert.equal(await email.getValue(), '');
    assert.deepEqual(await credentials(DEMO.email), { token: null });
    await context.run.browser.waitUntil(
      () => JSON.parse(readFileSync(context.run.paths.settings, 'utf8')).email === undefined,
      { timeout: 5000, timeoutMsg: 'settings.json still holds the e-mail' },
    );
  });
});

describe('a restore held up by a locked keyring', () => {
  const context = useServiceAndProgram();

  test('shows the spinner without waiting for the keyring, then the sign-in form once the vault gives up', async () => {
    const { browser } = context.run;
    await signInThroughScreen(browser, DEMO.email, DEMO.password);
    await browser.waitUntil(
      () => browser.execute(() => Boolean(document.querySelector('header'))),
      {
        timeout: 10000,
      },
    );
    await browser.waitUntil(() => existsSync(context.run.paths.settings), { timeout: 5000 });
    await context.run.lockKeyring();

    const started = Date.now();
    await context.run.restart({ waitForDocument: false });
    const spinner = await browser.$('[role="status"]');
    await spinner.waitForExist({ timeout: 15000 });
    const spinnerAfter = Date.now() - started;
    await context.run.screenshot('spinner');

    // How long one call to the locked keyring takes to give up, measured in this very run: the
    // window must have been on screen sooner than that, so nothing at start waited for it.
    const vaultCall = await browser.executeAsync((email, done) => {
      const begun = performance.now();
      const settle = () => done(performance.now() - begun);
      window.__vantrell.host.invoke('get_credentials', { email }).then(settle, settle);
    }, DEMO.email);
    assert.ok(
      spinnerAfter < vaultCall,
      `the spinner came ${spinnerAfter} ms after start; one keyring call gives up after ${Math.round(vaultCall)} ms`,
    );

    const email = await browser.$('#email');
    await email.waitForDisplayed({ timeout: 10000 });
  });
});
