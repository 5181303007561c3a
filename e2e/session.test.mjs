// From start to main screen and back, in the real program with the reference service and a real
// keyring.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { launchService } from '../service/src/launch.js';
import { launch, signInThroughScreen } from './harness.mjs';

const SERVICE_PORT = Number(process.env.VANTRELL_E2E_SERVICE_PORT ?? 18787);
const DEMO = { email: 'demo@vantrell.test', password: 'demo-password-1' };

describe('the session in the real program', () => {
  let service;
  let run;
  before(async () => {
    service = await launchService({ port: SERVICE_PORT });
    run = await launch();
  });
  after(async () => {
    await run?.close();
    await service?.stop();
  });

  // The header's text as the page lays it out.
  const headerText = () =>
    run.browser.execute(() => document.querySelector('header')?.innerText ?? '');
  const credentials = (email) =>
    run.browser.executeAsync((email, done) => {
      window.__vantrell.host.invoke('get_credentials', { email }).then(
        (token) => done({ token }),
        (failure) => done({ failure: String(failure) }),
      );
    }, email);

  test('first start shows the sign-in screen', async () => {
    const email = await run.browser.$('#email');
    await email.waitForDisplayed({ timeout: 10000 });
    assert.equal(await email.getValue(), '');
    await run.screenshot('sign-in-empty');
  });

  test('a wrong password shows the service message', async () => {
    await signInThroughScreen(run.browser, DEMO.email, 'not-the-password');
    const alert = await run.browser.$('[role="alert"]');
    await alert.waitForDisplayed({ timeout: 10000 });
    assert.equal(await alert.getText(), 'Invalid email or password');
    await run.screenshot('sign-in-error');
  });

  test('signing in shows the organization and the user in the header', async () => {
    await (await run.browser.$('#email')).clearValue();
    await signInThroughScreen(run.browser, DEMO.email, DEMO.password);
    await run.browser.waitUntil(async () => (await headerText()).includes('Bright Smile Dental'), {
      timeout: 10000,
    });
    const shown = await headerText();
    assert.match(shown, /Vantrell Uploader/);
    assert.match(shown, /Dana Demo/);
    const tabs = await run.browser.$$('[role="tab"]').map((t) => t.getText());
    assert.deepEqual(tabs, ['Upload', 'History', 'Patients']);
    await run.screenshot('main-screen');
  });

  test('the keyring holds the token, settings.json the e-mail, the cookie jar no token in the clear', async () => {
    const { token, failure } = await credentials(DEMO.email);
    assert.equal(failure, undefined, failure);
    assert.ok(token && token.length > 10, 'a token in the keyring');
    // The store is written 100 ms after the change.
    await run.browser.waitUntil(() => existsSync(run.paths.settings), { timeout: 5000 });
    assert.equal(JSON.parse(readFileSync(run.paths.settings, 'utf8')).email, DEMO.email);
    await run.browser.waitUntil(() => existsSync(run.paths.cookies), { timeout: 5000 });
    const jar = readFileSync(run.paths.cookies);
    const bare = token.split('.')[0];
    assert.equal(jar.includes(bare), false, 'the session token is not readable in the jar');
    assert.equal(jar.includes('better-auth'), false, 'cookie names are not readable either');
  });

  test('closing and starting again restores the session without the form', async () => {
    await run.restart();
    await run.browser.waitUntil(async () => (await headerText()).includes('Bright Smile Dental'), {
      timeout: 10000,
    });
    assert.equal(await (await run.browser.$('#email')).isExisting(), false);
  });

  test('signing out clears the entry and the e-mail and shows an empty form', async () => {
    await (await run.browser.$('button[aria-label="Sign out"]')).click();
    const email = await run.browser.$('#email');
    await email.waitForDisplayed({ timeout: 10000 });
    assert.equal(await email.getValue(), '');
    assert.deepEqual(await credentials(DEMO.email), { token: null });
    await run.browser.waitUntil(
      () => JSON.parse(readFileSync(run.paths.settings, 'utf8')).email === undefined,
      { timeout: 5000, timeoutMsg: 'settings.json still holds the e-mail' },
    );
  });
});

describe('a restore held up by a locked keyring', () => {
  let service;
  let run;
  before(async () => {
    service = await launchService({ port: SERVICE_PORT });
    run = await launch();
  });
  after(async () => {
    await run?.close();
    await service?.stop();
  });

  test('shows the spinner, then the sign-in form once the vault gives up', async () => {
    await signInThroughScreen(run.browser, DEMO.email, DEMO.password);
    await run.browser.waitUntil(
      () => run.browser.execute(() => Boolean(document.querySelector('header'))),
      { timeout: 10000 },
    );
    await run.browser.waitUntil(() => existsSync(run.paths.settings), { timeout: 5000 });
    await run.lockKeyring();
    await run.restart();
    const spinner = await run.browser.$('[role="status"]');
    await spinner.waitForExist({ timeout: 3000 });
    await run.screenshot('spinner');
    const email = await run.browser.$('#email');
    await email.waitForDisplayed({ timeout: 10000 });
  });
});
