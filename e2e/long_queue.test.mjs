// A long queue in the real window: only the rows near the view are in the document, each drawn at
// its own place, the heading line counts the run, scrolling reaches the last row, and Tab walks
// the remove buttons in queue order even to rows not drawn yet.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { choosePatient, DEMO, PDF, signInThroughScreen, useServiceAndProgram } from './harness.mjs';

const COUNT = 80;
// The uploads the service refuses, by their place in the run (from 1).
const REFUSED = [6, 70];

describe('a long upload queue', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;

  // The rows in the document: their place in the list, their box and their name.
  const drawn = () =>
    browser().execute(() =>
      [...document.querySelectorAll('.upload-queue .queue-row')].map((row) => {
        const box = row.getBoundingClientRect();
        return {
          place: Number(row.getAttribute('aria-posinset')),
          of: Number(row.getAttribute('aria-setsize')),
          top: box.top,
          bottom: box.bottom,
          name: row.querySelector('.queue-row-name').textContent,
        };
      }),
    );
  const progress = () =>
    browser().execute(() => document.querySelector('[data-queue-progress]')?.textContent ?? null);
  const focused = () => browser().execute(() => document.activeElement?.getAttribute('aria-label'));

  test('draws the rows near the view, in order, and counts the run in its heading', async () => {
    await context.service.control('POST', '/__test/reset');
    await context.service.control('POST', '/__test/fail-next', {
      path: '/api/files/upload',
      status: 400,
      body: { error: 'Patient is archived' },
      after: REFUSED[0] - 1,
    });
    await context.service.control('POST', '/__test/fail-next', {
      path: '/api/files/upload',
      status: 400,
      body: { error: 'Patient is archived' },
      after: REFUSED[1] - REFUSED[0] - 1,
    });
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('[role="tablist"]')).waitForDisplayed({ timeout: 15000 });

    const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-long-queue-'));
    const files = Array.from({ length: COUNT }, (_, n) => {
      const file = path.join(folder, `scan-${String(n + 1).padStart(3, '0')}.pdf`);
      writeFileSync(file, Buffer.concat([PDF, Buffer.alloc(4096, n)]));
      return file;
    });
    // Each upload held a moment, so the run is seen under way.
    await context.service.control('POST', '/__test/delay', { ms: 100, path: '/api/files/upload' });
    await (await browser().$('input[data-testid="upload-file-input"]')).addValue(files.join('\n'));
    await choosePatient(browser(), 'Olivia', 'Olivia Bennett');

    // The Upload tab shows the run's standing too, as the heading line counts it, and keeps its
    // name; read together while the run goes.
    let standing;
    await browser().waitUntil(
      async () => {
        standing = await browser().execute(() => {
          const upload = document.querySelector('[role="tab"]');
          return {
            line: document.querySelector('[data-queue-progress]')?.textContent ?? '',
            label: upload.textContent,
            name: upload.getAttribute('aria-label'),
          };
        });
        // The label counts only while files are still to go; the row on its way is drawn only
        // while it is near the view, so its spinner says nothing of the run.
        return /^Upload \d+\/80$/.test(standing.label) && /^\d+ of 80 uploaded/.test(standing.line);
      },
      { timeout: 15000, interval: 50, timeoutMsg: 'the heading line did not count the run' },
    );
    const uploaded = /^(\d+) of 80/.exec(standing.line)[1];
    assert.equal(standing.label, `Upload ${uploaded}/80`);
    assert.equal(standing.name, 'Upload');
    await browser().waitUntil(async () => (await progress()) === '78 of 80 uploaded · 2 failed', {
      timeout: 120000,
      interval: 500,
      timeoutMsg: 'the run did not end with 78 uploaded and 2 failed',
    });
    await context.service.control('POST', '/__test/delay', { ms: 0 });
    await context.run.screenshot('long-queue-top');

    const all = await drawn();
    assert.ok(all.length < COUNT / 2, `only the rows near the view are drawn (${all.length})`);
    // Beyond them, the last row that can be removed is drawn in its place, for the keyboard.
    const top = all.filter((row) => row.place !== REFUSED[1]);
    assert.deepEqual(
      top.map((row) => row.place),
      top.map((_, n) => n + 1),
      'the first rows, in order',
    );
    assert.ok(top.every((row) => row.of === COUNT));
    for (let n = 1; n < top.length; n += 1) {
      assert.ok(top[n].top >= top[n - 1].bottom, `row ${n + 1} does not overlap the one before`);
    }

    // Scrolled to the queue's end (Recent Uploads follow it), the last rows are drawn in view.
    await browser().execute(() => {
      const body = document.querySelector('.main-body');
      const list = document.querySelector('.upload-queue-rows');
      body.scrollTop +=
        list.getBoundingClientRect().bottom - body.getBoundingClientRect().bottom + 16;
    });
    await browser().waitUntil(async () => (await drawn()).some((row) => row.place === COUNT), {
      timeout: 5000,
      timeoutMsg: 'the last row was not drawn once scrolled to',
    });
    await context.run.screenshot('long-queue-end');
    const end = await drawn();
    const last = end.find((row) => row.place === COUNT);
    const view = await browser().execute(() =>
      document.querySelector('.main-body').getBoundingClientRect().toJSON(),
    );
    assert.equal(last.name, 'scan-080.pdf');
    assert.ok(last.top >= view.top && last.bottom <= view.bottom, 'the last row is in view');
    assert.ok(end.length < COUNT / 2);
    // The heading, with the count and its buttons, stays on top of the rows scrolled under it.
    const heading = await browser().execute(() => {
      const header = document.querySelector('.upload-queue-header');
      const box = header.getBoundingClientRect();
      const atItsMiddle = document.elementFromPoint(box.left + 4, (box.top + box.bottom) / 2);
      return { top: box.top, bottom: box.bottom, onTop: header.contains(atItsMiddle) };
    });
    assert.ok(heading.top >= view.top && heading.bottom <= view.bottom, 'the heading is in view');
    assert.ok(heading.onTop, 'the heading is not covered by the rows');
  });

  test('Tab goes from one remove button to the next in queue order, drawn or not', async () => {
    await browser().execute(() => {
      document.querySelector('.main-body').scrollTop = 0;
    });
    const first = await browser().$('button[aria-label="Remove scan-006.pdf"]');
    await first.waitForExist({ timeout: 5000 });
    await first.click();
    // The click removed the first failed row; the focus went to the other one, far below.
    await browser().waitUntil(async () => (await focused()) === 'Remove scan-070.pdf', {
      timeout: 5000,
      timeoutMsg: 'the focus did not go on to the next row that can be removed',
    });
    assert.ok((await drawn()).every((row) => row.name !== 'scan-006.pdf'));
    // The focused row scrolls into view; the rows around it are drawn as the view settles.
    const inView = async () => {
      const shown = (await drawn()).find((row) => row.name === 'scan-070.pdf');
      const view = await browser().execute(() =>
        document.querySelector('.main-body').getBoundingClientRect().toJSON(),
      );
      return Boolean(shown) && shown.top >= view.top && shown.bottom <= view.bottom;
    };
    await browser().waitUntil(inView, {
      timeout: 5000,
      timeoutMsg: 'the focused row is not in view',
    });

    // Shift+Tab from the only remove button left leaves the list for the control before it.
    await browser().keys(['Shift', 'Tab']);
    assert.notEqual(await focused(), 'Remove scan-070.pdf');
    await browser().keys(['Tab']);
    assert.equal(await focused(), 'Remove scan-070.pdf');
    await browser().keys(['Enter']);
    await browser().waitUntil(
      () => browser().execute(() => document.activeElement?.matches('[data-queue-heading]')),
      { timeout: 5000, timeoutMsg: 'with no row left to remove, the heading did not take focus' },
    );
    assert.equal(await progress(), '78 of 78 uploaded');
  });
});
