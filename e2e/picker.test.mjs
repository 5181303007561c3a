// The patient picker in the real program against a slow or failing service: Enter chooses only a
// patient listed for the text in the box, so files never go to a patient the user did not search
// for; and of two patients with one name, only the one the user moved to.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { describe, test } from 'node:test';
import {
  DEMO,
  PDF,
  queueRows,
  queueSettled,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

describe('the patient picker chooses only what was searched for', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const control = (method, route, body) => context.service.control(method, route, body);
  const uploads = async () =>
    (await control('GET', '/__test/requests')).filter((r) => r.path === '/api/files/upload');
  const patientIdOf = (request) =>
    request.multipart.find((part) => part.name === 'patientId').value;
  const pickerOpen = () =>
    browser().execute(() => Boolean(document.querySelector('[role="dialog"]')));
  const options = () =>
    browser().execute(() =>
      [...document.querySelectorAll('[role="dialog"] [role="option"]')].map((o) => o.innerText),
    );

  async function pickOneFile(name) {
    const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-picker-'));
    const file = path.join(folder, name);
    writeFileSync(file, PDF);
    await (await browser().$('input[data-testid="upload-file-input"]')).addValue(file);
    await browser().waitUntil(async () => (await options()).length > 0, {
      timeout: 15000,
      timeoutMsg: 'the picker offered no patients',
    });
    await browser().waitUntil(
      () => browser().execute(() => document.activeElement?.matches('[role="dialog"] input')),
      { timeout: 5000, timeoutMsg: 'the search box did not take the focus' },
    );
  }

  async function typeAndEnter(text) {
    // One key at a time, as a fast typist does, and Enter at once after the last.
    for (const key of text) await browser().keys(key);
    await browser().keys(['Enter']);
  }

  test('Enter pressed before the answer for the typed name chooses no one else', async () => {
    await control('POST', '/__test/reset');
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('.upload-drop-area')).waitForDisplayed({ timeout: 15000 });
    const ethan = await browser().executeAsync((done) => {
      window.__vantrell.service.listPatients({ page: 1, limit: 20, search: 'Ethan Brooks' }).then(
        ({ data }) => done(data.map((p) => p.id)),
        (error) => done(String(error)),
      );
    });
    assert.equal(ethan.length, 1, 'the seed has one Ethan Brooks');

    await control('POST', '/__test/delay', { ms: 2000, path: '/api/patients' });
    await pickOneFile('fast-typist.pdf');
    await typeAndEnter('Ethan Brooks');
    // While the answer is on its way the earlier rows are on view, not on offer.
    await sleep(600);
    assert.equal(await pickerOpen(), true, 'Enter chose a patient before the search answered');
    assert.equal(
      await browser().execute(() =>
        document.querySelector('[role="listbox"]')?.getAttribute('aria-busy'),
      ),
      'true',
    );
    await context.run.screenshot('picker-stale-rows');

    await browser().waitUntil(
      async () => {
        const shown = await options();
        return shown.length === 1 && shown[0].includes('Ethan Brooks');
      },
      { timeout: 20000, timeoutMsg: 'the answer for the name did not arrive' },
    );
    await browser().keys(['Enter']);
    await queueSettled(browser(), 1);
    await control('POST', '/__test/delay', { ms: 0 });
    assert.match((await queueRows(browser()))[0], /Ethan Brooks/);
    assert.deepEqual((await uploads()).map(patientIdOf), ethan);
  });

  test('with the search failing, Enter chooses nothing and nothing is sent', async () => {
    // The picker of the last test may still be fading out over the page.
    await browser().waitUntil(
      async () => {
        try {
          await (await browser().$('button=Clear completed')).click();
          return true;
        } catch {
          return false;
        }
      },
      { timeout: 10000, timeoutMsg: 'Clear completed could not be pressed' },
    );
    const before = (await uploads()).length;
    await control('POST', '/__test/fail-next', {
      status: 503,
      body: { error: 'Service unavailable' },
      path: '/api/patients',
      times: 1000,
    });
    await pickOneFile('while-failing.pdf');
    const offeredBefore = await options();
    await typeAndEnter('Ethan');
    await browser().waitUntil(
      () =>
        browser().execute(() =>
          document
            .querySelector('[role="dialog"]')
            ?.innerText.includes('Search failed. Check the connection and type again.'),
        ),
      { timeout: 15000, timeoutMsg: 'the picker did not say the search failed' },
    );
    await browser().keys(['Enter']);
    await sleep(500);
    assert.equal(await pickerOpen(), true);
    // The last good rows stay on view, dimmed.
    assert.deepEqual(await options(), offeredBefore);
    await context.run.screenshot('picker-search-failed');

    await browser().keys(['Escape']);
    await browser().waitUntil(async () => !(await pickerOpen()), { timeout: 5000 });
    await sleep(500);
    assert.equal((await uploads()).length, before, 'a file was sent');
    assert.deepEqual(await queueRows(browser()), []);
    await control('POST', '/__test/reset');
  });

  test('of two patients named alike, Enter chooses no one until the user moves to one', async () => {
    // The reset at the end of the last test ended the session at the service: in again.
    await (await browser().$('header button[aria-label="Sign out"]')).click();
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('.upload-drop-area')).waitForDisplayed({ timeout: 15000 });
    const noras = await browser().executeAsync((done) => {
      window.__vantrell.service.listPatients({ page: 1, limit: 20, search: 'Nora Lindgren' }).then(
        ({ data }) => done(data),
        (error) => done(String(error)),
      );
    });
    assert.equal(noras.length, 2, 'the seed has two patients named Nora Lindgren');
    const before = (await uploads()).length;

    await pickOneFile('bitewing.pdf');
    for (const key of 'Nora Lindgren') await browser().keys(key);
    await browser().waitUntil(
      async () => {
        const shown = await options();
        return shown.length === 2 && shown.every((row) => row.includes('Nora Lindgren'));
      },
      { timeout: 15000, timeoutMsg: 'the two patients were not listed' },
    );
    const shown = await options();
    for (const row of shown) assert.match(row, /Same name/);
    // Each row says the date of birth beside any ID.
    noras.forEach((nora, index) => {
      assert.match(shown[index], /Born /);
      assert.ok(shown[index].includes(nora.dateOfBirth.slice(0, 4)), shown[index]);
      if (nora.externalId) assert.ok(shown[index].includes(`ID: ${nora.externalId}`));
    });
    assert.equal(
      await browser().execute(
        () => document.querySelectorAll('[role="dialog"] [aria-selected="true"]').length,
      ),
      0,
      'a row was highlighted',
    );
    await context.run.screenshot('picker-same-name');

    await browser().keys(['Enter']);
    await sleep(500);
    assert.equal(await pickerOpen(), true, 'Enter chose one of the two');

    // The second, the Nora without an external ID.
    await browser().keys(['ArrowDown']);
    await browser().keys(['ArrowDown']);
    const chosen = noras[1];
    assert.equal(chosen.externalId, null);
    await browser().keys(['Enter']);
    await browser().waitUntil(async () => !(await pickerOpen()), {
      timeout: 5000,
      timeoutMsg: 'the picker did not close',
    });
    await queueSettled(browser(), 1);
    assert.deepEqual((await uploads()).slice(before).map(patientIdOf), [chosen.id]);
    // Named with the chosen one's date of birth, not the other's.
    const row = (await queueRows(browser()))[0];
    assert.match(row, /· Nora Lindgren, born /);
    assert.ok(row.includes(chosen.dateOfBirth.slice(0, 4)), row);
    assert.ok(!row.includes(noras[0].dateOfBirth.slice(0, 4)), row);
  });
});
