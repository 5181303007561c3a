// Outages in the real program, through a front on the port it was built to reach: the service
// gone for 10 s in the middle of a 150-file run, an answer lost after the service stored the file,
// and Stop and Retry failed in the queue's heading. Every file ends stored once: none failed, none
// sent twice.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { launchService } from '../service/src/launch.js';
import {
  choosePatient,
  DEMO,
  freePort,
  launch,
  listFiles,
  PDF,
  SERVICE_PORT,
  signInThroughScreen,
  queueOutcomes,
} from './harness.mjs';
import { startMisbehavingFront } from './misbehaving_front.mjs';

const UPLOAD = /^\/api\/files\/upload$/;

function workFolder(prefix) {
  const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-outage-'));
  return (count) =>
    Array.from({ length: count }, (_, n) => {
      const file = path.join(folder, `${prefix}-${String(n + 1).padStart(3, '0')}.pdf`);
      // Bytes of its own, so no two files are alike.
      writeFileSync(file, Buffer.concat([PDF, Buffer.from(`${prefix} ${n}\n`)]));
      return file;
    });
}

describe('outages in the real program', () => {
  let service;
  let front;
  let run;
  const browser = () => run.browser;

  before(async () => {
    service = await launchService({ port: await freePort() });
    front = await startMisbehavingFront(SERVICE_PORT, service.url);
    run = await launch();
  });
  after(async () => {
    await run?.close();
    await front?.stop();
    await service?.stop();
  });

  const outcomes = () => queueOutcomes(browser());
  // The queue is drawn only near the view: the heading's count covers every row.
  const progress = () =>
    browser().execute(() => document.querySelector('[data-queue-progress]')?.textContent ?? null);
  const connection = () =>
    browser().execute(() => document.querySelector('[data-queue-connection]')?.textContent ?? null);
  const button = (label) => browser().$(`//button[normalize-space()="${label}"]`);
  const pick = async (files) =>
    (await browser().$('input[data-testid="upload-file-input"]')).addValue(files.join('\n'));
  const uploadsSeen = () => front.seen.filter((r) => r.method === 'POST' && UPLOAD.test(r.url));

  // How many records the service holds of each file name that starts with `prefix`.
  async function storedCounts(prefix) {
    const counts = new Map();
    for (let page = 1; ; page += 1) {
      const files = await listFiles(browser(), { page, limit: 100 });
      for (const { name } of files) {
        if (name.startsWith(prefix)) counts.set(name, (counts.get(name) ?? 0) + 1);
      }
      if (files.length < 100) return counts;
    }
  }

  async function clearQueue() {
    const clear = await button('Clear completed');
    if (await clear.isExisting()) await clear.click();
    await browser().waitUntil(async () => (await outcomes()).length === 0, {
      timeout: 5000,
      timeoutMsg: 'the queue was not cleared',
    });
  }

  test('signed in', async () => {
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('[role="tablist"]')).waitForDisplayed({ timeout: 15000 });
  });

  test('150 files with the service gone for 10 s in the middle: all stored once, none failed', async () => {
    const files = workFolder('outage')(150);
    await pick(files);
    await choosePatient(browser(), 'Liam', 'Liam Carter');
    await browser().waitUntil(async () => /^(\d+) of 150/.exec(await progress())?.[1] >= 40, {
      timeout: 60000,
      interval: 100,
      timeoutMsg: 'the run did not get going',
    });

    await front.down();
    const downAt = Date.now();
    try {
      await browser().waitUntil(
        async () => /^Connection lost\. Trying again in \d+ s$/.test(await connection()),
        {
          timeout: 9000,
          interval: 100,
          timeoutMsg: `no word of the outage: ${await connection()}`,
        },
      );
      assert.ok(await (await button('Try now')).isDisplayed());
      assert.ok(await (await button('Stop')).isDisplayed());
      await run.screenshot('outage-connection-lost');
      // Only the rows near the view are drawn; the heading's count covers them all.
      assert.doesNotMatch(await progress(), /failed/);
      await sleep(Math.max(0, 10000 - (Date.now() - downAt)));
    } finally {
      await front.up();
    }

    await browser().waitUntil(async () => (await progress()) === '150 of 150 uploaded', {
      timeout: 120000,
      interval: 500,
      timeoutMsg: `the run did not end: ${await progress()}`,
    });
    assert.equal(await connection(), null);
    const counts = await storedCounts('outage-');
    assert.equal(counts.size, 150, 'every file is stored');
    assert.deepEqual(
      [...counts].filter(([, count]) => count !== 1),
      [],
      'no file is stored twice',
    );
  });

  test('an answer lost after the service stored the file: stored once, its row uploaded', async () => {
    await clearQueue();
    const before = uploadsSeen().length;
    // The third file of the run, as a clinic saw it: stored, then the connection closed unanswered.
    front.on({ kind: 'lose', path: UPLOAD, after: 2 });
    try {
      await pick(workFolder('lost')(4));
      await choosePatient(browser(), 'Liam', 'Liam Carter');
      await browser().waitUntil(async () => (await progress()) === '4 of 4 uploaded', {
        timeout: 30000,
        interval: 200,
        timeoutMsg: `the run did not end: ${await progress()}`,
      });
    } finally {
      front.clear();
    }
    const sent = uploadsSeen().slice(before);
    assert.equal(sent.filter((r) => r.misbehaved === 'lose').length, 1);
    // Found among the patient's files instead of sent again, by the program or by its HTTP client.
    assert.equal(sent.length, 4, 'no upload was sent twice');
    const counts = await storedCounts('lost-');
    assert.deepEqual(
      [...counts].sort(),
      ['lost-001.pdf', 'lost-002.pdf', 'lost-003.pdf', 'lost-004.pdf'].map((n) => [n, 1]),
    );
  });

  test('Stop ends the run with the upload under way; Retry failed sends them all once', async () => {
    await clearQueue();
    // The first upload goes nowhere and is never answered.
    front.on({ kind: 'stall', path: UPLOAD });
    try {
      await pick(workFolder('stopped')(4));
      await choosePatient(browser(), 'Liam', 'Liam Carter');
      await browser().waitUntil(() => front.seen.some((r) => r.misbehaved === 'stall' && !r.done), {
        timeout: 10000,
        timeoutMsg: 'the first upload did not start',
      });
      assert.deepEqual(await outcomes(), ['uploading', 'queued', 'queued', 'queued']);
      await run.screenshot('queue-stop');
      await (await button('Stop')).click();
      await browser().waitUntil(
        async () => (await outcomes()).every((o) => o === 'Not uploaded: stopped'),
        { timeout: 10000, timeoutMsg: 'the rows were not stopped' },
      );
      await browser().waitUntil(() => front.seen.every((r) => r.done), {
        timeout: 10000,
        timeoutMsg: 'the stalled upload was not cancelled',
      });
    } finally {
      front.clear();
      front.release();
    }
    assert.equal(await (await button('Stop')).isExisting(), false);
    await run.screenshot('queue-retry-failed');

    await (await button('Retry failed')).click();
    await browser().waitUntil(async () => (await progress()) === '4 of 4 uploaded', {
      timeout: 30000,
      interval: 200,
      timeoutMsg: `the retry did not end: ${await progress()}`,
    });
    assert.deepEqual(await outcomes(), ['uploaded', 'uploaded', 'uploaded', 'uploaded']);
    assert.equal(await (await button('Retry failed')).isExisting(), false);
    const counts = await storedCounts('stopped-');
    assert.deepEqual(
      [...counts].sort(),
      ['stopped-001.pdf', 'stopped-002.pdf', 'stopped-003.pdf', 'stopped-004.pdf'].map((n) => [
        n,
        1,
      ]),
    );
  });
});
