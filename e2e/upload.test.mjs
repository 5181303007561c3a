// The Upload tab in the real program against the reference service: files picked through the
// page's file input, the patient chosen with the keyboard, each file sent in turn through the
// bridge, byte for byte, and failures shown on their own rows.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  choosePatient,
  DEMO,
  PDF,
  PNG,
  queueRows,
  queueSettled,
  signInThroughScreen,
  storedHashes,
  useServiceAndProgram,
} from './harness.mjs';

const STL = Buffer.from(
  'solid tooth\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid tooth\n',
);

function workFolder() {
  const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-upload-'));
  const write = (name, bytes) => {
    const file = path.join(folder, name);
    writeFileSync(file, bytes);
    return file;
  };
  return { folder, write };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('the Upload tab', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const requests = () => context.service.control('GET', '/__test/requests');
  const uploadRequests = async () =>
    (await requests()).filter((r) => r.path === '/api/files/upload');

  const rows = () => queueRows(browser());
  const settled = (count) => queueSettled(browser(), count);
  const choose = (search, name) => choosePatient(browser(), search, name);

  async function pick(files) {
    const input = await browser().$('input[data-testid="upload-file-input"]');
    await input.addValue(files.join('\n'));
  }

  test('picked files go to the chosen patient one after another, byte for byte', async () => {
    await context.service.control('POST', '/__test/reset');
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('[role="tablist"]')).waitForDisplayed({ timeout: 15000 });
    await context.run.screenshot('upload-idle');

    const { write } = workFolder();
    const files = [
      write('bite "front" é😀.png', PNG),
      write('referral.pdf', PDF),
      write('lower-arch.stl', STL),
      write('notes.txt', 'not accepted'),
      write('too-big.pdf', Buffer.alloc(26_214_401)),
    ];
    await pick(files);
    await browser().waitUntil(
      () =>
        browser().execute(
          () => document.querySelectorAll('[role="dialog"] [role="option"]').length > 5,
        ),
      { timeout: 10000, timeoutMsg: 'the picker offered no patients' },
    );
    await context.run.screenshot('upload-picker');
    await choose('Olivia', 'Olivia Bennett');
    await settled(3);
    const shown = await rows();
    assert.equal(shown.length, 3, 'the .txt and the file one byte over the limit were not taken');
    for (const row of shown) assert.match(row, /Olivia Bennett/);
    await context.run.screenshot('upload-queue-done');

    const received = await uploadRequests();
    assert.equal(received.length, 3);
    assert.deepEqual(
      received.map((r) => r.multipart.map((part) => part.name)),
      [
        ['file', 'patientId'],
        ['file', 'patientId'],
        ['file', 'patientId'],
      ],
    );
    assert.deepEqual(
      received.map((r) => r.multipart[0].filename),
      ['bite "front" é😀.png', 'referral.pdf', 'lower-arch.stl'],
    );

    // What the service stored, read back through the page, is what was on disk.
    const stored = await storedHashes(browser(), 3);
    assert.deepEqual(stored.sort(), [PNG, PDF, STL].map(sha256).sort());
    await browser().waitUntil(
      () => browser().execute(() => document.body.innerText.includes('Recent Uploads')),
      { timeout: 5000 },
    );
    await context.run.screenshot('upload-recent');
  });

  test('a refused second upload shows the service message and the files after it are still sent', async () => {
    await (await browser().$('button=Clear completed')).click();
    await context.service.control('POST', '/__test/fail-next', {
      status: 422,
      body: { error: 'This file could not be stored' },
      path: '/api/files/upload',
      after: 1,
    });
    // Slowed, so the run can be seen with a row of each kind at once.
    await context.service.control('POST', '/__test/delay', { ms: 1500, path: '/api/files/upload' });
    const before = (await uploadRequests()).length;
    const { write } = workFolder();
    await pick([
      write('one.pdf', PDF),
      write('two.pdf', PDF),
      write('three.pdf', PDF),
      write('four.pdf', PDF),
    ]);
    await choose('Liam', 'Liam Carter');
    await browser().waitUntil(
      async () => {
        const shown = await rows();
        return /could not be stored/.test(shown[1] ?? '') && /Queued/.test(shown[3] ?? '');
      },
      { timeout: 20000, timeoutMsg: 'the run did not reach its third file' },
    );
    await context.run.screenshot('upload-queue-statuses');
    await context.service.control('POST', '/__test/delay', { ms: 0 });
    await settled(4);
    const shown = await rows();
    assert.match(shown[1], /This file could not be stored/);
    assert.equal((await uploadRequests()).length - before, 4, 'the files after it were sent');
    await context.run.screenshot('upload-queue-error');

    await (await browser().$('button=Clear completed')).click();
    await browser().waitUntil(async () => (await rows()).length === 1);
    assert.match((await rows())[0], /two\.pdf/);
  });

  test('with the service gone, the run waits for it, saying so, until Stop ends it; the window keeps answering', async () => {
    await context.service.stop();
    const { write } = workFolder();
    await pick([write('a.pdf', PDF), write('b.pdf', PDF)]);
    // The picker still offers the stored first page of patients.
    await choose('', 'Olivia Bennett');
    const connection = () =>
      browser().execute(() => document.querySelector('[data-queue-connection]')?.textContent);
    await browser().waitUntil(
      async () => /^Connection lost\. Trying again in \d+ s$/.test(await connection()),
      { timeout: 15000, timeoutMsg: 'no word of the lost connection' },
    );
    // No answer is not a failure: the first file waits to be tried again, the second its turn.
    const waiting = (await rows()).slice(1);
    assert.equal(waiting.length, 2, 'the failed row of the test before, then these two');
    assert.match(waiting[0], /Uploading/);
    assert.match(waiting[1], /Queued/);

    await (await browser().$('//button[normalize-space()="Stop"]')).click();
    await browser().waitUntil(
      async () =>
        (await rows()).filter((r) => /Not uploaded: stopped/.test(r)).length === 2 &&
        (await connection()) === null,
      { timeout: 10000, timeoutMsg: 'Stop did not end the wait' },
    );
    const tabs = await browser().execute(() =>
      [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent),
    );
    assert.deepEqual(tabs, ['Upload', 'History', 'Patients']);
    context.service = null;
  });
});
