// The real program when the service, the network or the keyring misbehave: failed, malformed, cut
// off, redirected, slow and oversized answers through a front that passes everything else to the
// reference service; the service going down at start and in the middle of a run; the keyring's
// daemon ending under a signed-in session. Each case checks what the user sees, the console line,
// that the window keeps answering and nothing spins for ever, and that the files the program
// keeps still read back afterwards.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchService } from '../service/src/launch.js';
import {
  choosePatient,
  DEMO,
  freePort,
  launch,
  listFiles,
  openTab,
  PDF,
  queueSettled,
  recordConsole,
  SERVICE_PORT,
  signInThroughScreen,
  takeConsole,
  queueOutcomes,
} from './harness.mjs';
import { startMisbehavingFront } from './misbehaving_front.mjs';

const MiB = 1024 * 1024;

// A port that counts whoever connects: where the redirects point, so a test can tell that the
// program never went there.
async function startTrap() {
  const port = await freePort();
  const trap = { port, connections: 0 };
  const server = createServer((socket) => {
    trap.connections += 1;
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  trap.stop = () => new Promise((resolve) => server.close(resolve));
  return trap;
}

function workFolder() {
  const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-faults-'));
  return (name, bytes) => {
    const file = path.join(folder, name);
    writeFileSync(file, bytes);
    return file;
  };
}

describe('faults in the real program', () => {
  let service;
  let front;
  let trap;
  let run;
  const browser = () => run.browser;
  const folder = () => path.dirname(run.paths.settings);
  const storeFile = (name) => path.join(folder(), name);

  before(async () => {
    service = await launchService({ port: await freePort() });
    front = await startMisbehavingFront(SERVICE_PORT, service.url);
    trap = await startTrap();
    run = await launch();
  });
  after(async () => {
    await run?.close();
    await front?.stop();
    await trap?.stop();
    await service?.stop();
  });

  // The three JSON stores, each parsed as it is on disk now (absent ones left out): a damaged
  // file throws here.
  function storedFiles() {
    const stores = {};
    for (const name of ['settings.json', 'patient-cache.json', 'file-cache.json']) {
      const file = storeFile(name);
      if (existsSync(file)) stores[name] = JSON.parse(readFileSync(file, 'utf8'));
    }
    return stores;
  }
  const jar = () =>
    existsSync(run.paths.cookies) ? readFileSync(run.paths.cookies) : Buffer.alloc(0);
  const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');

  // The window still runs its page: a script goes in and its answer comes back.
  async function answering() {
    assert.equal(await browser().execute(() => document.readyState), 'complete');
  }

  const view = () =>
    browser().execute(() => {
      const texts = (selector) =>
        [...document.querySelectorAll(selector)].map((n) => n.textContent);
      return {
        files: texts('.file-row-name'),
        patients: texts('.patient-row-name'),
        pager:
          [...document.querySelectorAll('span')].find((s) =>
            /^Page \d+ of \d+$/.test(s.textContent),
          )?.textContent ?? null,
        // Anything that spins or pulses in place of content (the queue's announcements, also a
        // status, are not drawn).
        busy: [...document.querySelectorAll('[role="status"][aria-label], .queue-row-spinner')].map(
          (n) => n.getAttribute('aria-label') ?? n.className,
        ),
        signInForm: Boolean(document.querySelector('#email')),
        header: document.querySelector('header')?.innerText ?? '',
        recent: document.body.innerText.includes('Recent Uploads'),
      };
    });
  const until = (check, what, timeout = 15000) =>
    browser().waitUntil(async () => check(await view()), { timeout, timeoutMsg: what });
  const outcomes = () => queueOutcomes(browser());
  const showLastRow = () =>
    browser().execute(() =>
      [...document.querySelectorAll('.upload-queue .queue-row')].at(-1)?.scrollIntoView(),
    );
  const button = (label) => browser().$(`//button[normalize-space()="${label}"]`);

  // Waits until the console has shown a line that matches, and gives every line kept so far.
  let lines = [];
  async function consoleLine(pattern, what) {
    await browser().waitUntil(
      async () => {
        lines.push(...(await takeConsole(browser())));
        return lines.some((line) => pattern.test(line));
      },
      { timeout: 20000, timeoutMsg: `no console line ${what}; seen: ${lines.join(' | ')}` },
    );
    return lines.find((line) => pattern.test(line));
  }
  const failureLines = () => lines.filter((line) => !/^log \[API\] /.test(line));

  let pageOne;

  test('signed in, with the first page of each list stored', async () => {
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await until((v) => v.header.includes('Bright Smile Dental'), 'the main screen did not appear');
    await recordConsole(browser());
    await openTab(browser(), 'History');
    await until((v) => v.files.length === 30 && v.pager === 'Page 1 of 3', 'History page 1');
    pageOne = (await view()).files;
    await openTab(browser(), 'Patients');
    await until((v) => v.patients.length === 20, 'the first page of patients');
    await openTab(browser(), 'History');
    await until((v) => v.files.length === 30, 'History page 1 again');
    await browser().waitUntil(
      () => {
        const stores = storedFiles();
        return (
          stores['settings.json']?.email === DEMO.email &&
          'f:1:30::' in (stores['file-cache.json'] ?? {}) &&
          'p:1:20:' in (stores['patient-cache.json'] ?? {})
        );
      },
      { timeout: 5000, timeoutMsg: 'the stores were not written' },
    );
    takeConsole(browser());
  });

  // Page 2 of History is never stored before these cases (a failed page is not stored), so each
  // failure reaches the tab's error path: page 1's rows stay under the new page number, and the
  // console names the failure.
  const listFailures = [
    {
      name: 'a 500 with a JSON body',
      arrange: () =>
        service.control('POST', '/__test/fail-next', {
          status: 500,
          body: { error: 'Database unavailable' },
          path: '/api/files',
        }),
      line: /^error Failed to fetch files: Database unavailable$/,
    },
    {
      name: 'a 500 without a body',
      arrange: () =>
        service.control('POST', '/__test/fail-next', { status: 500, body: '', path: '/api/files' }),
      line: /^error Failed to fetch files: HTTP 500$/,
    },
    {
      name: 'malformed JSON in a 200',
      arrange: () =>
        service.control('POST', '/__test/fail-next', {
          status: 200,
          body: '{"data": [{"id": "f1", "name": ',
          contentType: 'application/json',
          path: '/api/files',
        }),
      line: /^error Failed to fetch files: JSON Parse error: /,
    },
    {
      name: 'a body cut off mid-stream',
      arrange: () => front.on({ kind: 'cut', path: /^\/api\/files\?page=2&/, bytes: 4096 }),
      line: /^error Failed to fetch files: transfer closed with \d+ bytes remaining to read$/,
    },
    {
      name: 'a redirect to a host outside the allow-list',
      arrange: () =>
        front.on({
          kind: 'redirect',
          path: /^\/api\/files\?page=2&/,
          location: `http://127.0.0.1:${trap.port}/api/files?page=2`,
        }),
      // Made when the case runs: the trap's port is known only then.
      line: () =>
        new RegExp(
          `^error Failed to fetch files: url not allowed on the configured scope: http://127\\.0\\.0\\.1:${trap.port}/api/files\\?page=2$`,
        ),
    },
  ];

  // No request of the program is on its way: a failure armed now meets the request the test makes.
  const quiet = () =>
    browser().waitUntil(() => front.idle(), {
      timeout: 15000,
      timeoutMsg: 'requests still on their way',
    });

  for (const failure of listFailures) {
    test(`History page 2 answered with ${failure.name}: page 1 stays, one console line`, async () => {
      await quiet();
      lines = [];
      await takeConsole(browser());
      await failure.arrange();
      await (await button('Next')).click();
      const line = typeof failure.line === 'function' ? failure.line() : failure.line;
      const shown = await consoleLine(line, `for ${failure.name}`);
      const after = await view();
      assert.equal(after.pager, 'Page 2 of 3');
      assert.deepEqual(after.files, pageOne, "page 1's rows stay");
      assert.deepEqual(after.busy, [], 'nothing is left loading');
      assert.deepEqual(failureLines(), [shown], 'one line says what failed');
      await answering();
      const stores = storedFiles();
      assert.equal('f:2:30::' in stores['file-cache.json'], false, 'a failed page is not stored');
      assert.equal(stores['file-cache.json']['f:1:30::'].data.length, 30);
      if (failure.name.startsWith('a redirect')) {
        await run.screenshot('faults-list-redirected');
        assert.equal(trap.connections, 0, 'the program never connected where it was sent');
      }
      await (await button('Previous')).click();
      await until((v) => v.pager === 'Page 1 of 3', 'back on page 1');
    });
  }

  test('a failed answer for a stored page keeps the stored rows and writes no failure line', async () => {
    lines = [];
    // Patients asks for no file list, so the failure is left for History's.
    await openTab(browser(), 'Patients');
    await until((v) => v.patients.length === 20, 'the patients');
    await quiet();
    await service.control('POST', '/__test/fail-next', {
      status: 500,
      body: { error: 'Database unavailable' },
      path: '/api/files',
    });
    await openTab(browser(), 'History');
    await until((v) => v.files.length === 30, 'the stored page');
    await consoleLine(/^log \[API\] GET .*\/api\/files\?page=1&limit=30$/, 'for the request');
    // The answer has come when the service has logged it as refused.
    await browser().waitUntil(async () => {
      const log = await service.control('GET', '/__test/requests');
      const list = log.findLast((r) => r.path === '/api/files' && r.query.limit === '30');
      return list?.status === 500;
    });
    const shown = await view();
    assert.deepEqual(shown.files, pageOne);
    assert.deepEqual(shown.busy, []);
    lines.push(...(await takeConsole(browser())));
    assert.deepEqual(failureLines(), []);
  });

  test('slow answers (10 s) on every list: stored pages show at once and nothing spins', async () => {
    front.on({
      kind: 'slow',
      ms: 10000,
      path: /^\/api\/(files|patients\/list)\?/,
      times: Infinity,
    });
    try {
      await run.restart();
      await until((v) => v.header.includes(DEMO.email) || v.header.includes('Dana'), 'restored');
      // The Upload tab's recent files, History and Patients, each from its stored page while its
      // answer is on its way.
      await until((v) => v.recent && v.files.length === 20, 'recent uploads from the store', 5000);
      assert.deepEqual((await view()).busy, []);
      await openTab(browser(), 'History');
      await until((v) => v.files.length === 30, 'History from the store', 5000);
      assert.deepEqual((await view()).busy, []);
      await openTab(browser(), 'Patients');
      await until((v) => v.patients.length === 20, 'Patients from the store', 5000);
      assert.deepEqual((await view()).busy, []);
      await run.screenshot('faults-slow-stored');
      const pending = front.seen.filter((r) => r.misbehaved === 'slow');
      assert.ok(
        pending.some((r) => !r.done),
        'the answers were still on their way',
      );
      // The last list answer arrives; the rows stay, nothing spins.
      await browser().waitUntil(() => pending.at(-1).done, {
        timeout: 20000,
        timeoutMsg: 'the slow answer never came',
      });
      await until((v) => v.patients.length === 20 && v.busy.length === 0, 'the fresh page');
      await answering();
      assert.equal(storedFiles()['patient-cache.json']['p:1:20:'].data.length, 20);
    } finally {
      front.clear();
    }
  });

  test('a list answer with 10,000 Set-Cookie headers: the page shows, the jar and memory stay small', async () => {
    await recordConsole(browser());
    lines = [];
    run.resetPeak();
    const idle = run.residentBytes();
    front.on({ kind: 'cookies', count: 10000, pad: 24, path: /^\/api\/files\?page=1&limit=30$/ });
    await openTab(browser(), 'History');
    await browser().waitUntil(() => front.seen.some((r) => r.misbehaved === 'cookies' && r.done), {
      timeout: 20000,
      timeoutMsg: 'the flood was not sent',
    });
    await until((v) => v.files.length === 30 && v.busy.length === 0, 'History after the flood');
    lines.push(...(await takeConsole(browser())));
    const grown = run.peakResidentBytes() - idle;
    console.log(`# host peak over idle, 10,000 Set-Cookie: ${(grown / MiB).toFixed(1)} MiB`);
    assert.ok(grown < 64 * MiB, `the host grew by ${(grown / MiB).toFixed(1)} MiB`);

    // What the jar took from the flood goes out with the next request; the service must still
    // take it (a Cookie header past its 16 KiB limit would be refused with 431 from now on).
    await browser().executeAsync((done) => {
      window.__vantrell.service.listPatients({ page: 1, limit: 20, search: 'flood' }).then(
        () => done(),
        () => done(),
      );
    });
    const log = await service.control('GET', '/__test/requests');
    const next = log.findLast((r) => r.path === '/api/patients/list' && r.query.search === 'flood');
    assert.ok(next, 'the request after the flood reached the service');
    assert.equal(next.status, 200);
    const cookieHeader = next.headers.cookie ?? '';
    console.log(`# Cookie header after the flood: ${cookieHeader.length} bytes`);
    assert.ok(cookieHeader.length <= 8192, `a Cookie header of ${cookieHeader.length} bytes`);
    await browser().waitUntil(() => jar().length > 0, { timeout: 5000 });
    console.log(`# cookie jar after the flood: ${jar().length} bytes`);
    assert.ok(jar().length < 64 * 1024, `a jar of ${jar().length} bytes`);
    assert.deepEqual(failureLines(), []);
  });

  test('a 100 MiB download for a preview: the host stays bounded, the window answers', async () => {
    const files = await listFiles(browser(), { page: 1, limit: 30 });
    const image = files.find((f) => f.thumbnailUrl && f.mimeType === 'image/jpeg');
    assert.ok(image, 'page 1 has a photo with a thumbnail');
    front.on({
      kind: 'big',
      bytes: 100 * MiB,
      contentType: 'image/jpeg',
      path: new RegExp(`^/api/files/${image.id}/download$`),
    });
    const idle = run.residentBytes();
    run.resetPeak();
    // The first opening shows the thumbnail and fetches the whole file for the next.
    await (await browser().$(`button[aria-label="Preview ${image.name}"]`)).click();
    await browser().waitUntil(() => front.seen.some((r) => r.misbehaved === 'big' && r.done), {
      timeout: 60000,
      timeoutMsg: 'the 100 MiB answer was not taken',
    });
    await answering();
    const grown = run.peakResidentBytes() - idle;
    console.log(`# host peak over idle, 100 MiB download: ${(grown / MiB).toFixed(1)} MiB`);
    await browser().keys('Escape');
    // The second opening shows what came as the whole file: 100 MiB that are no image.
    await (await browser().$(`button[aria-label="Preview ${image.name}"]`)).click();
    const shown = await browser().waitUntil(
      () =>
        browser().execute(() => {
          const img = document.querySelector('img.file-preview-image');
          return img?.complete ? { natural: img.naturalWidth } : false;
        }),
      { timeout: 30000, timeoutMsg: 'the preview did not open a second time' },
    );
    console.log(`# the preview of the 100 MiB non-image: natural width ${shown.natural}`);
    await run.screenshot('faults-preview-100mib');
    await browser().keys('Escape');
    await browser().waitUntil(() =>
      browser().execute(() => !document.querySelector('[role="dialog"]')),
    );
    await answering();
    // The bridge holds up to 4 MiB of the body and the web view one 4 MiB window of it, since
    // the page asks for the next window only once it has read the last; a generous bound.
    assert.ok(grown < 16 * MiB, `the host grew by ${(grown / MiB).toFixed(1)} MiB`);
  });

  test('uploads failed in each way end on their own rows, and the run goes on to the last file', async () => {
    lines = [];
    await openTab(browser(), 'Upload');
    const add = workFolder();
    const failures = [
      { status: 500, body: { error: 'Database unavailable' }, path: '/api/files/upload' },
      { status: 500, body: '', path: '/api/files/upload' },
      {
        status: 200,
        body: '{"id": "f9", "name": ',
        contentType: 'application/json',
        path: '/api/files/upload',
      },
    ];
    await quiet();
    for (const failure of failures) await service.control('POST', '/__test/fail-next', failure);
    const upload = /^\/api\/files\/upload$/;
    front.on({ kind: 'cut', path: upload, bytes: 10, after: 3 });
    front.on({
      kind: 'redirect',
      status: 307,
      path: upload,
      location: `http://127.0.0.1:${trap.port}/api/files/upload`,
      after: 4,
    });
    front.on({
      kind: 'refuse',
      status: 413,
      body: { error: 'File is larger than 25 MB' },
      path: upload,
      after: 5,
    });
    const picked = [
      add('json-500.pdf', PDF),
      add('empty-500.pdf', PDF),
      add('malformed-200.pdf', PDF),
      add('cut-off.pdf', PDF),
      add('redirected.pdf', PDF),
      // Large enough that the refusal comes while most of the body is still to be sent.
      add('refused-413.pdf', Buffer.concat([PDF, Buffer.alloc(20 * MiB, 0x20)])),
      add('fine.pdf', PDF),
    ];
    await (await browser().$('input[data-testid="upload-file-input"]')).addValue(picked.join('\n'));
    await choosePatient(browser(), 'Olivia', 'Olivia Bennett');
    await queueSettled(browser(), picked.length);
    const ends = await outcomes();
    assert.deepEqual(ends.slice(0, 2), ['Database unavailable', 'HTTP 500']);
    assert.match(ends[2], /^JSON Parse error: /, 'the parser names the malformed answer');
    assert.deepEqual(ends.slice(3), [
      'Upload failed',
      'Upload failed',
      'File is larger than 25 MB',
      'uploaded',
    ]);
    await until((v) => v.recent && v.busy.length === 0, 'the uploaded file among the recent ones');
    assert.equal(trap.connections, 0, 'the redirected upload went nowhere');
    await showLastRow();
    await run.screenshot('faults-upload-rows');
    lines.push(...(await takeConsole(browser())));
    assert.deepEqual(failureLines(), [], 'a failed upload shows on its row only');
    assert.equal(
      lines.filter((l) => l.includes('POST') && l.includes('/api/files/upload')).length,
      7,
    );
    await answering();
    const stores = storedFiles();
    assert.deepEqual(stores['file-cache.json'], {}, 'the run emptied the file cache');
    await (await button('Clear completed')).click();
  });
  // The files of the patient with these names that the service holds, newest first.
  const storedNamed = async (names) =>
    (await listFiles(browser(), { page: 1, limit: 100 }))
      .map((file) => file.name)
      .filter((name) => names.includes(name));
  const connection = () =>
    browser().execute(() => document.querySelector('[data-queue-connection]')?.textContent ?? null);

  test('the service going down in the middle of a run: the run waits, saying so, and ends once it is back', async () => {
    lines = [];
    const add = workFolder();
    const names = ['gone-first.pdf', 'gone-second.pdf', 'gone-third.pdf'];
    // Slowed, so the first upload is surely on its way when the service goes.
    front.on({ kind: 'slow', ms: 3000, path: /^\/api\/files\/upload$/ });
    await (
      await browser().$('input[data-testid="upload-file-input"]')
    ).addValue(names.map((name) => add(name, PDF)).join('\n'));
    await choosePatient(browser(), 'Liam', 'Liam Carter');
    await browser().waitUntil(async () => (await outcomes()).at(-3) === 'uploading', {
      timeout: 10000,
      timeoutMsg: 'the first upload did not start',
    });
    await browser().waitUntil(() => front.seen.some((r) => r.misbehaved === 'slow' && !r.done));
    await front.down();
    try {
      await browser().waitUntil(
        async () => /^Connection lost\. Trying again in \d+ s$/.test(await connection()),
        { timeout: 15000, timeoutMsg: 'no word of the lost connection' },
      );
      // Not failures: the first file waits to be tried again, the others their turn.
      assert.deepEqual((await outcomes()).slice(-3), ['uploading', 'queued', 'queued']);
      await showLastRow();
      await run.screenshot('faults-service-gone-mid-run');
      await answering();
    } finally {
      front.clear();
      await front.up();
    }
    await browser().waitUntil(
      async () => (await outcomes()).slice(-3).every((o) => o === 'uploaded'),
      { timeout: 40000, timeoutMsg: 'the run did not end once the service was back' },
    );
    assert.equal(await connection(), null);
    await until((v) => v.busy.length === 0, 'something still spins');
    assert.deepEqual((await storedNamed(names)).sort(), [...names].sort(), 'each stored once');
    lines.push(...(await takeConsole(browser())));
    assert.deepEqual(failureLines(), []);
    assert.deepEqual(storedFiles()['file-cache.json'], {});
  });

  test('a service that takes an upload and never answers: past the stall limit the file is looked for, then sent again and stored once', async () => {
    const add = workFolder();
    front.on({ kind: 'stall', path: /^\/api\/files\/upload$/ });
    const sent = () =>
      front.seen.filter((r) => r.method === 'POST' && r.url === '/api/files/upload').length;
    const before = sent();
    try {
      await (
        await browser().$('input[data-testid="upload-file-input"]')
      ).addValue(add('stalled.pdf', PDF));
      await choosePatient(browser(), 'Liam', 'Liam Carter');
      await browser().waitUntil(async () => (await outcomes()).at(-1) === 'uploading', {
        timeout: 10000,
        timeoutMsg: 'the upload did not start',
      });
      await answering();
      // Long enough for a limit of a minute on a transfer that moves nothing. The stalled request
      // never reached the service: the patient's files do not hold it, so it goes once more.
      await browser().waitUntil(async () => (await outcomes()).at(-1) === 'uploaded', {
        timeout: 90000,
        interval: 1000,
        timeoutMsg: 'the row still spins',
      });
    } finally {
      front.clear();
      front.release();
      await browser().waitUntil(async () => (await outcomes()).at(-1) !== 'uploading', {
        timeout: 10000,
      });
    }
    assert.equal(sent() - before, 2);
    assert.deepEqual(await storedNamed(['stalled.pdf']), ['stalled.pdf']);
  });

  test('the service down at start: the restore gives the sign-in form, the e-mail stays remembered', async () => {
    // curl's own text; how long it took to be refused varies from run to run.
    const refused = new RegExp(
      `^Failed to connect to localhost port ${SERVICE_PORT} after \\d+ ms: Couldn't connect to server$`,
    );
    await front.down();
    try {
      await run.restart({ waitForDocument: false });
      // Hooked as early as the automation can reach the page; the restore's line may come first.
      await browser().waitUntil(
        () =>
          recordConsole(browser()).then(
            () => true,
            () => false,
          ),
        {
          timeout: 15000,
        },
      );
      await until((v) => v.signInForm, 'the sign-in form did not come', 15000);
      lines = await takeConsole(browser());
      console.log(`# console at start with the service down: ${JSON.stringify(lines)}`);
      const failures = lines.filter((line) => !line.startsWith('log [API] GET '));
      assert.equal(failures.length, 1, JSON.stringify(failures));
      assert.match(failures[0], new RegExp(`^warn Auto-login failed: ${refused.source.slice(1)}`));
      await run.screenshot('faults-service-down-at-start');
      await answering();
      assert.deepEqual((await view()).busy, []);
      assert.equal(storedFiles()['settings.json'].email, DEMO.email);
      assert.ok(jar().length > 0, 'the jar is still there');
      // The form offers the remembered e-mail, with the focus where the password goes.
      assert.deepEqual(
        await browser().execute(() => [
          document.querySelector('#email').value,
          document.activeElement?.id,
        ]),
        [DEMO.email, 'password'],
      );

      // Signing in by hand meanwhile shows the bridge's own text on the form.
      await signInThroughScreen(browser(), DEMO.email, DEMO.password);
      const alert = await browser().$('[role="alert"]');
      await alert.waitForDisplayed({ timeout: 10000 });
      const shown = await alert.getText();
      assert.match(shown, refused);
      const login = await consoleLine(/^error Login error: /, 'for the sign-in');
      assert.equal(login, `error Login error: ${shown}`);
      await run.screenshot('faults-service-down-sign-in');
    } finally {
      await front.up();
    }
    // Everything kept still reads back: the next start is signed in again, and lists load.
    await run.restart();
    await until((v) => v.header.includes('Bright Smile Dental'), 'the session was not restored');
    await openTab(browser(), 'History');
    await until((v) => v.files.length === 30 && v.busy.length === 0, 'History after the restart');
  });

  test('the keyring gone mid-session: sign-out and sign-in still work, with a console line each', async () => {
    if ((await view()).signInForm) {
      await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    }
    await until((v) => v.header.includes('Bright Smile Dental'), 'signed in');
    await recordConsole(browser());
    lines = [];
    run.killKeyring();
    await (await browser().$('button[aria-label="Sign out"]')).click();
    await until((v) => v.signInForm, 'the sign-in form', 30000);
    const cleanup = await consoleLine(/^warn Logout cleanup error: /, 'for the sign-out');
    console.log(`# keyring gone, sign-out: ${cleanup}`);
    await run.screenshot('faults-keyring-gone-signed-out');
    // The vault entry could not be removed, so the e-mail is kept with it.
    assert.equal(storedFiles()['settings.json'].email, DEMO.email);

    lines = [];
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await until(
      (v) => v.header.includes('Bright Smile Dental'),
      'signed in without a keyring',
      30000,
    );
    const store = await consoleLine(/^warn Failed to store in keychain: /, 'for the sign-in');
    console.log(`# keyring gone, sign-in: ${store}`);
    await answering();
    storedFiles();

    // The next start cannot read the vault: the sign-in form, without waiting for ever. Nor can
    // it read the jar's key: it must leave the jar as it was, neither in the clear nor under a
    // new key that would orphan the cookies of the old one.
    await run.restart();
    await until((v) => v.signInForm, 'the sign-in form after the restart', 30000);
    await run.screenshot('faults-keyring-gone-restart');
    await answering();
    assert.equal(storedFiles()['settings.json'].email, DEMO.email);
    // As the run before wrote it on its way out; the run without a key ends at the next restart.
    const jarBefore = jar();
    await run.restart();
    const jarAfter = jar();
    assert.equal(jarAfter.includes('better-auth'), false, 'no cookie in the clear');
    assert.equal(digest(jarAfter), digest(jarBefore), 'the jar is left as it was');
  });
});
