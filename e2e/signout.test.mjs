// Signing out in the middle of an upload run, in the real program against the reference service:
// the user is asked first, "Keep uploading" lets the run go on, and "Sign out" stops it for good.
// Nothing more is sent, nothing goes out with the old token, and the next account to sign in sees
// nothing of the first one's files or patient.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { describe, test } from 'node:test';
import { OTHER_EMAIL } from '../service/src/seed.js';
import {
  choosePatient,
  DEMO,
  PDF,
  queueRows,
  queueSettled,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

const OTHER = { email: OTHER_EMAIL, password: DEMO.password };
// A patient of the first account's organization only.
const PATIENT = { search: 'Noah', name: 'Noah Delgado' };
// How long the service holds each upload before it answers: long enough that the first file is
// still on its way when the question is asked, however busy the machine.
const UPLOAD_DELAY_MS = 5000;

function writeFiles(names) {
  const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-signout-'));
  return names.map((name) => {
    const file = path.join(folder, name);
    writeFileSync(file, PDF);
    return file;
  });
}

describe('signing out while files are still to be uploaded', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const requests = () => context.service.control('GET', '/__test/requests');
  const uploadRequests = async () =>
    (await requests()).filter((r) => r.path === '/api/files/upload');
  const bodyText = () => browser().execute(() => document.body.innerText);
  const dialogText = () =>
    browser().execute(() => document.querySelector('[role="dialog"]')?.innerText ?? null);

  async function signIn(account, organization) {
    await signInThroughScreen(browser(), account.email, account.password);
    await browser().waitUntil(
      () =>
        browser().execute(
          (organization) => document.querySelector('header')?.innerText.includes(organization),
          organization,
        ),
      { timeout: 15000, timeoutMsg: `${account.email} was not signed in` },
    );
  }

  // Picks the files through the Upload tab's file input, chooses the patient, and waits until
  // the first of them has reached the service.
  async function startRun(names) {
    const before = (await uploadRequests()).length;
    const input = await browser().$('input[data-testid="upload-file-input"]');
    await input.addValue(writeFiles(names).join('\n'));
    await choosePatient(browser(), PATIENT.search, PATIENT.name);
    await browser().waitUntil(async () => (await uploadRequests()).length > before, {
      timeout: 15000,
      timeoutMsg: 'the first upload never reached the service',
    });
  }

  async function askToSignOut(question) {
    await (await browser().$('header button[aria-label="Sign out"]')).click();
    await browser().waitUntil(async () => (await dialogText()) !== null, {
      timeout: 10000,
      timeoutMsg: 'no question before signing out',
    });
    assert.match(await dialogText(), question);
    const focused = await browser().execute(() => document.activeElement?.textContent);
    assert.equal(focused, 'Keep uploading', 'staying is the default answer');
  }

  // The element holding the keyboard focus, by its id or its text.
  const focusedField = () =>
    browser().execute(() => document.activeElement?.id || document.activeElement?.tagName);

  test('"Keep uploading" answers Escape and lets the run go on', async () => {
    await context.service.control('POST', '/__test/reset');
    // The sign-in screen takes the focus in the e-mail field: typing goes there at once.
    await (await browser().$('#email')).waitForDisplayed({ timeout: 15000 });
    await browser().waitUntil(async () => (await focusedField()) === 'email', {
      timeout: 5000,
      timeoutMsg: 'the e-mail field did not take the focus',
    });
    await signIn(DEMO, 'Bright Smile Dental');
    await context.service.control('POST', '/__test/delay', {
      ms: UPLOAD_DELAY_MS,
      path: '/api/files/upload',
    });
    const before = (await uploadRequests()).length;

    await startRun(['kept-1.pdf', 'kept-2.pdf']);
    // The run's standing shows on the Upload tab, which keeps its name.
    const uploadTab = await browser().execute(() => {
      const tab = document.querySelector('[role="tab"]');
      return { text: tab.innerText.trim(), name: tab.getAttribute('aria-label') };
    });
    assert.deepEqual(uploadTab, { text: 'Upload 0/2', name: 'Upload' });
    await askToSignOut(/^2 files have not been uploaded yet\. Sign out and stop uploading\?/);
    await browser().keys(['Escape']);
    await browser().waitUntil(async () => (await dialogText()) === null, {
      timeout: 5000,
      timeoutMsg: 'the question stayed open',
    });

    await queueSettled(browser(), 2);
    const rows = await queueRows(browser());
    assert.equal(rows.filter((row) => /failed|Unauthorized/i.test(row)).length, 0, rows.join());
    assert.equal((await uploadRequests()).length - before, 2);
    assert.match(await bodyText(), /Dana Demo/, 'still signed in');
    await (await browser().$('button=Clear completed')).click();
  });

  test('"Sign out" stops the run, and the next account sees nothing of it', async () => {
    const names = ['departing-1.pdf', 'departing-2.pdf', 'departing-3.pdf', 'departing-4.pdf'];
    await startRun(names);
    const sent = await uploadRequests();
    const token = sent.at(-1).headers.authorization;
    assert.match(token, /^Bearer \S+/);

    await askToSignOut(/^4 files have not been uploaded yet\. Sign out and stop uploading\?/);
    await context.run.screenshot('sign-out-question');
    const seenBefore = (await requests()).length;
    await (await browser().$('[role="dialog"]').$('button=Sign out')).click();
    await (await browser().$('#email')).waitForDisplayed({ timeout: 10000 });
    await browser().waitUntil(async () => (await focusedField()) === 'email', {
      timeout: 5000,
      timeoutMsg: 'the focus is not in the sign-in form after the question',
    });

    // Longer than the service takes for an upload: a run still going would have sent another.
    await sleep(3 * UPLOAD_DELAY_MS);
    assert.equal((await uploadRequests()).length, sent.length, 'no upload after sign-out');
    const after = (await requests()).slice(seenBefore);
    assert.deepEqual(
      after.filter((r) => r.headers.authorization === token).map((r) => r.path),
      [],
      'no request after sign-out carries the old token',
    );

    await context.service.control('POST', '/__test/delay', { ms: 0 });
    await signIn(OTHER, 'Harbor View Orthodontics');
    // The Upload tab as the other account first sees it, its own recent uploads loaded.
    await browser().waitUntil(async () => /Recent Uploads/.test(await bodyText()), {
      timeout: 15000,
      timeoutMsg: "the other account's recent uploads did not show",
    });
    assert.deepEqual(await queueRows(browser()), []);
    const shown = await bodyText();
    for (const text of [...names, 'kept-1.pdf', 'kept-2.pdf', PATIENT.name]) {
      assert.equal(shown.includes(text), false, `"${text}" is shown to the other account`);
    }
    await context.run.screenshot('sign-out-next-account');
  });

  test('a sign-out without the question leaves the focus in the sign-in form', async () => {
    assert.deepEqual(await queueRows(browser()), []);
    await (await browser().$('header button[aria-label="Sign out"]')).click();
    await (await browser().$('#email')).waitForDisplayed({ timeout: 10000 });
    await browser().waitUntil(async () => (await focusedField()) === 'email', {
      timeout: 5000,
      timeoutMsg: 'the focus is not in the sign-in form',
    });
    assert.equal(await browser().execute(() => document.querySelector('#email').value), '');
  });
});
