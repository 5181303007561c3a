// Every screen of the real program checked by axe-core (the accessibility engine, injected into the
// page): the sign-in screen, each tab, the patient picker and the file preview. A finding of any
// impact, minor included, fails the test with the rule, the elements and what is wrong.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import {
  choosePatient,
  DEMO,
  openTab,
  PNG,
  queueSettled,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

const AXE_SOURCE = readFileSync(
  createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8',
);

// Every finding on the page as it is now, one line each.
async function findings(browser) {
  return browser.executeAsync((source, done) => {
    if (!window.axe) new Function(source)();
    const options = {
      runOnly: {
        type: 'tag',
        values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'],
      },
      resultTypes: ['violations'],
    };
    const line = (v) =>
      `${v.id} (${v.impact}): ${v.help}\n` +
      v.nodes.map((n) => `    ${n.target.join(' ')}: ${n.failureSummary}`).join('\n');
    // A dialog fades in: its colours are judged once every animation that ends has ended (a
    // spinner's never does; one cancelled on the way counts as ended).
    const ending = document
      .getAnimations()
      .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity);
    Promise.allSettled(ending.map((animation) => animation.finished))
      .then(() => window.axe.run(document, options))
      .then(
        ({ violations }) => done(violations.map(line)),
        (error) => done([`axe failed: ${error}`]),
      );
  }, AXE_SOURCE);
}

describe('accessibility of every screen', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const check = async (screen) => assert.deepEqual(await findings(browser()), [], screen);

  test('the sign-in screen', async () => {
    await context.service.control('POST', '/__test/reset');
    await (await browser().$('#email')).waitForDisplayed({ timeout: 15000 });
    await check('sign-in');
  });

  test('the Upload tab, with the patient picker open, and its queue', async () => {
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('.upload-drop-area')).waitForDisplayed({ timeout: 15000 });
    await browser().waitUntil(() =>
      browser().execute(() => document.body.innerText.includes('Recent Uploads')),
    );
    await check('upload');

    const file = `${context.run.root}/a11y.png`;
    await import('node:fs/promises').then(({ writeFile }) => writeFile(file, PNG));
    await (await browser().$('input[data-testid="upload-file-input"]')).addValue(file);
    await browser().waitUntil(
      () =>
        browser().execute(
          () => document.querySelectorAll('[role="dialog"] [role="option"]').length > 0,
        ),
      { timeout: 10000 },
    );
    await check('picker');

    // The queue, with the file sent and the zone holding the focus the picker gave back.
    await choosePatient(browser(), '', 'Olivia Bennett');
    await queueSettled(browser(), 1);
    await check('upload queue');
  });

  test('the History tab, and the preview of a file', async () => {
    await openTab(browser(), 'History');
    await browser().waitUntil(() =>
      browser().execute(() => document.querySelectorAll('.file-row-name').length > 0),
    );
    await check('history');
    await (await browser().$('button[aria-label^="Preview "]')).click();
    await (await browser().$('[role="dialog"]')).waitForDisplayed({ timeout: 10000 });
    await check('preview');
    await browser().keys('Escape');
  });

  test('the Patients tab: the list, and a patient', async () => {
    await openTab(browser(), 'Patients');
    await browser().waitUntil(() =>
      browser().execute(() => document.body.innerText.includes('Olivia Bennett')),
    );
    await check('patients list');
    const row = await browser().$('button*=Olivia Bennett');
    await row.click();
    await browser().waitUntil(() =>
      browser().execute(() => document.body.innerText.includes('Drop files or click to upload')),
    );
    await check('patient');
  });
});
