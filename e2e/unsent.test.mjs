// Work not sent yet, in the real program against the reference service: closing the window in
// the middle of a run asks first, and a run cut short (the program killed, as by a crash or a
// power cut) is offered again at the next start to the same account, and to no other. "Upload
// them" then sends exactly the files the service does not have.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { describe, test } from 'node:test';
import { OTHER_EMAIL } from '../service/src/seed.js';
import {
  choosePatient,
  closeWindow,
  DEMO,
  dropOn,
  listFiles,
  PDF,
  queueRows,
  queueSettled,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

const OTHER = { email: OTHER_EMAIL, password: DEMO.password };
const PATIENT = { search: 'Noah', name: 'Noah Delgado' };

// Files of the same bytes under names of their own, in a folder of the test's.
function writeFiles(prefix, count) {
  const folder = mkdtempSync(path.join(tmpdir(), `vantrell-${prefix}-`));
  return Array.from({ length: count }, (_, index) => {
    const file = path.join(folder, `${prefix}-${String(index + 1).padStart(2, '0')}.pdf`);
    writeFileSync(file, PDF);
    return file;
  });
}

describe('work not sent yet', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const dialogText = () =>
    browser().execute(() => document.querySelector('[role="dialog"]')?.innerText ?? null);
  const offerText = () =>
    browser().execute(() => document.querySelector('.unsent-offer')?.innerText ?? null);
  const uploadedCount = () =>
    browser().execute(() => {
      const match = /(\d+) of \d+ uploaded/.exec(
        document.querySelector('.upload-queue')?.innerText ?? '',
      );
      return match ? Number(match[1]) : 0;
    });
  // How many times the service holds each name of `prefix`, newest first.
  async function stored(prefix) {
    const counts = new Map();
    for (const { name } of await listFiles(browser(), { limit: 100 })) {
      if (name.startsWith(`${prefix}-`)) counts.set(name, (counts.get(name) ?? 0) + 1);
    }
    return counts;
  }

  async function signIn(account, organization) {
    await signInThroughScreen(browser(), account.email, account.password);
    await signedIn(organization);
  }
  async function signedIn(organization) {
    await browser().waitUntil(
      () =>
        browser().execute(
          (organization) => document.querySelector('header')?.innerText.includes(organization),
          organization,
        ),
      { timeout: 30000, timeoutMsg: `${organization} was not shown` },
    );
  }

  // Picks the files through the Upload tab's input and chooses the patient: the close question
  // needs no file the host was handed.
  async function pickAndStart(files) {
    const input = await browser().$('input[data-testid="upload-file-input"]');
    await input.addValue(files.join('\n'));
    await choosePatient(browser(), PATIENT.search, PATIENT.name);
  }

  // Closes the window as the desktop does, and waits for the page's question.
  async function askToClose() {
    const closed = await closeWindow(context.run);
    assert.equal(closed.status, 0, closed.output);
    await browser().waitUntil(async () => (await dialogText()) !== null, {
      timeout: 10000,
      timeoutMsg: 'no question before closing',
    });
  }

  async function startRun(files) {
    await dropOn(context.run, '.upload-drop-area', files);
    await choosePatient(browser(), PATIENT.search, PATIENT.name);
  }

  test('a run killed at 10 of 40 is offered at the next start to the same account only, and sent once', async () => {
    await context.service.control('POST', '/__test/reset');
    await signIn(DEMO, 'Bright Smile Dental');
    const files = writeFiles('killed', 40);
    await context.service.control('POST', '/__test/delay', { ms: 300, path: '/api/files/upload' });
    await startRun(files);
    await browser().waitUntil(async () => (await uploadedCount()) >= 10, {
      timeout: 60000,
      timeoutMsg: 'the run did not get to 10 files',
    });
    // As a crash or a power cut: no chance to write anything more.
    process.kill(context.run.pid(), 'SIGKILL');
    await context.service.control('POST', '/__test/delay', { ms: 0 });

    // The next start cannot read the remembered session (the keyring is locked), so another
    // person signs in at this computer.
    await context.run.lockKeyring();
    await context.run.restart({ waitForDocument: false });
    await (await browser().$('#email')).waitForDisplayed({ timeout: 60000 });
    await signIn(OTHER, 'Harbor View Orthodontics');
    await sleep(2000);
    assert.equal(await offerText(), null, 'another account is offered nothing');
    await (await browser().$('header button[aria-label="Sign out"]')).click();

    await signIn(DEMO, 'Bright Smile Dental');
    await browser().waitUntil(async () => (await offerText()) !== null, {
      timeout: 15000,
      timeoutMsg: 'the files not sent were not offered',
    });
    const offer = await offerText();
    const [, offered] =
      /^(\d+) files were not uploaded when the program last closed \(Noah Delgado/.exec(offer) ??
      [];
    assert.ok(offered, offer);
    const before = await stored('killed');
    // The files the service took before the end, and perhaps the one on its way then, are not
    // offered twice over: every file is either stored or offered.
    assert.ok(
      Number(offered) <= 30 && Number(offered) + before.size >= 40,
      `${offered} offered, ${before.size} stored`,
    );
    await context.run.screenshot('unsent-offer');

    await (await browser().$('button=Upload them')).click();
    await browser().waitUntil(async () => (await stored('killed')).size === 40, {
      timeout: 120000,
      timeoutMsg: 'the files offered were not all sent',
    });
    // The queue draws only the rows near the view; its heading counts them all.
    const sent = 40 - before.size;
    await browser().waitUntil(
      () =>
        browser().execute(
          (sent) =>
            document
              .querySelector('.upload-queue')
              ?.innerText.includes(`${sent} of ${sent} uploaded`),
          sent,
        ),
      { timeout: 30000, timeoutMsg: `the queue did not show ${sent} of ${sent} uploaded` },
    );
    const after = await stored('killed');
    assert.deepEqual(
      [...after.entries()].filter(([, count]) => count !== 1),
      [],
      'every file stored once',
    );
    assert.equal(await offerText(), null);
    await (await browser().$('button=Clear completed')).click();
  });

  test('closing the window mid-run asks first, and "Keep uploading" lets the run go on', async () => {
    // Last: under Xvfb, with no window manager, a window once asked to close takes no drag again.
    await context.service.control('POST', '/__test/delay', { ms: 3000, path: '/api/files/upload' });

    await pickAndStart(writeFiles('closing', 3));
    await askToClose();
    assert.match(
      await dialogText(),
      /^3 files have not been uploaded yet\. Close and stop uploading\?/,
    );
    const focused = await browser().execute(() => document.activeElement?.textContent);
    assert.equal(focused, 'Keep uploading', 'staying is the default answer');
    await context.run.screenshot('close-question');

    await browser().keys(['Escape']);
    await browser().waitUntil(async () => (await dialogText()) === null, {
      timeout: 5000,
      timeoutMsg: 'the question stayed open',
    });
    await context.service.control('POST', '/__test/delay', { ms: 0 });
    await queueSettled(browser(), 3);
    const rows = await queueRows(browser());
    assert.equal(rows.filter((row) => /fail/i.test(row)).length, 0, rows.join());
    assert.deepEqual([...(await stored('closing')).values()], [1, 1, 1]);
    await (await browser().$('button=Clear completed')).click();
  });

  test('"Close" closes the window at once, the run unfinished', async () => {
    await context.service.control('POST', '/__test/delay', { ms: 5000, path: '/api/files/upload' });
    await pickAndStart(writeFiles('closed', 2));
    const pid = context.run.pid();
    await askToClose();
    // The window may be gone before the driver has answered the click.
    await (await browser().$('[role="dialog"]').$('button=Close')).click().catch(() => {});
    const gone = async () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    };
    await browser().waitUntil(gone, { timeout: 15000, timeoutMsg: 'the program did not end' });
  });
});
