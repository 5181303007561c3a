// A real desktop drop on the real program: files and a folder dragged from another program over
// XDND (the xdnd-drop tool, a GTK drag source moved through the X server). This web view hands
// the page such a drop as drag events carrying only the files' file: links; the host, which saw
// the drop itself, lists the files behind them and sends each from the disk into its upload, so a
// drop on the Upload tab's zone uploads every file, those inside the dropped folder too, byte for
// byte, without their bytes passing through the page.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  choosePatient,
  DEMO,
  DROP_TOOL,
  dropAt,
  dropOn,
  launch,
  queueRows,
  queueSettled,
  screenPointOf,
  signInThroughScreen,
  storedHashes,
  useServiceAndProgram,
} from './harness.mjs';

// The middle of the page, on the screen. There is no window manager under Xvfb, so the window has
// no frame and its content starts at the window's own position.
async function pageMiddle(browser) {
  const { x, y } = await browser.getWindowRect();
  const [width, height] = await browser.execute(() => [window.innerWidth, window.innerHeight]);
  return [x + Math.round(width / 2), y + Math.round(height / 2)];
}

// Takes every drag of files or file links on the page (as a drop zone does) and keeps what each drop
// carried: the events seen, the data types, the files, and every entry under the dropped items
// with the text of each file.
function recordDrops() {
  window.__drops = [];
  window.__dragEvents = [];
  // The page refuses the drag at dragenter and takes it at dragover, so the drop always follows a
  // dragover, however slow the machine. (A page that takes no part in dragenter would have WebKit
  // answer for it, offering to open the file, and an early release would be no drop at all.)
  const carriesFiles = (event) => {
    const types = event.dataTransfer?.types ?? [];
    return types.includes('Files') || types.includes('text/uri-list');
  };
  const take = (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = event.type === 'dragenter' ? 'none' : 'copy';
    if (window.__dragEvents.at(-1) !== event.type) window.__dragEvents.push(event.type);
  };
  document.addEventListener('dragenter', take, true);
  document.addEventListener('dragover', take, true);

  const readBatches = (reader) =>
    new Promise((resolve, reject) => {
      const all = [];
      const next = () =>
        reader.readEntries((batch) => {
          if (batch.length === 0) return resolve(all);
          all.push(...batch);
          next();
        }, reject);
      next();
    });
  const walk = async (entries) => {
    const found = [];
    for (const entry of entries) {
      if (!entry) {
        found.push(null);
      } else if (entry.isDirectory) {
        found.push({ path: entry.fullPath, kind: 'directory' });
        found.push(...(await walk(await readBatches(entry.createReader()))));
      } else {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        found.push({ path: entry.fullPath, kind: 'file', text: await file.text() });
      }
    }
    return found;
  };

  document.addEventListener(
    'drop',
    (event) => {
      event.preventDefault();
      window.__dragEvents.push('drop');
      const drop = {
        types: [...event.dataTransfer.types],
        files: [...event.dataTransfer.files].map((file) => file.name),
        // Entries must be taken while the event runs; reading them may come later.
        items: [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry()),
      };
      window.__drops.push(drop);
      walk(drop.items).then(
        (entries) => (drop.entries = entries),
        (error) => (drop.error = String(error)),
      );
    },
    true,
  );
}

describe('a file drop from the desktop', () => {
  let run;
  let fixture;
  before(async () => {
    assert.ok(
      existsSync(DROP_TOOL),
      `${DROP_TOOL} is missing: build the tests (VANTRELL_TESTS=ON)`,
    );
    run = await launch();
    await run.browser.execute(recordDrops);
    // Names as people give them: spaces and letters outside ASCII travel percent-encoded.
    fixture = path.join(run.root, 'desktop');
    await mkdir(path.join(fixture, 'Study 7', 'series 1'), { recursive: true });
    await writeFile(path.join(fixture, 'scan one.pdf'), 'pdf bytes');
    await writeFile(path.join(fixture, 'Zahnröntgen.png'), 'png bytes');
    await writeFile(path.join(fixture, 'Study 7', 'series 1', 'slice 01.dcm'), 'dicom bytes');
  });
  after(async () => {
    await run?.close();
  });

  // Drops the two files and the folder in the middle of the page; resolves with what the page
  // recorded once it has read every dropped item.
  async function dropTwoFilesAndAFolder() {
    const { browser } = run;
    const earlier = await browser.execute(() => window.__drops.length);
    const [x, y] = await pageMiddle(browser);
    const dropped = await dropAt(run, x, y, [
      path.join(fixture, 'scan one.pdf'),
      path.join(fixture, 'Zahnröntgen.png'),
      path.join(fixture, 'Study 7'),
    ]);
    assert.equal(dropped.status, 0, dropped.output);
    await browser.waitUntil(
      () =>
        browser.execute(
          (count) =>
            window.__drops.length === count + 1 &&
            ('entries' in window.__drops[count] || 'error' in window.__drops[count]),
          earlier,
        ),
      { timeout: 15000, timeoutMsg: 'the page did not see the drop, or did not read its items' },
    );
    return browser.execute(() => {
      const { types, files, entries, error } = window.__drops.at(-1);
      const events = window.__dragEvents;
      window.__dragEvents = [];
      return { types, files, entries, error, events };
    });
  }

  test('reaches the page as ordinary drag events over the window', async () => {
    const drop = await dropTwoFilesAndAFolder();
    // dragenter comes again each time the pointer crosses into another element.
    assert.equal(drop.events[0], 'dragenter', drop.events.join(', '));
    assert.deepEqual(drop.events.slice(-2), ['dragover', 'drop']);
    assert.ok(drop.types.includes('text/uri-list'), drop.types.join(', '));
  });

  test('carries the links of the files, and no files', async () => {
    const drop = await dropTwoFilesAndAFolder();
    assert.deepEqual(drop.files, []);
    assert.ok(!drop.types.includes('Files'), drop.types.join(', '));
  });
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('files dropped from the desktop on the Upload tab', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const uploads = async () =>
    (await context.service.control('GET', '/__test/requests')).filter(
      (r) => r.path === '/api/files/upload',
    );

  test('upload every file, those in the dropped folder too, byte for byte', async () => {
    await context.service.control('POST', '/__test/reset');
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('.upload-drop-area')).waitForDisplayed({ timeout: 15000 });

    // The zone's look while files are dragged over it.
    await browser().execute(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['x'], 'a.png', { type: 'image/png' }));
      const zone = document.querySelector('.upload-drop-area');
      zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true }));
    });
    await browser().waitUntil(() =>
      browser().execute(() => document.body.innerText.includes('Drop files here...')),
    );
    await context.run.screenshot('upload-drag-active');
    await browser().execute(() =>
      document
        .querySelector('.upload-drop-area')
        .dispatchEvent(new DragEvent('dragleave', { bubbles: true })),
    );

    const desktop = path.join(context.run.root, 'desktop');
    const contents = {
      'scan one.pdf': Buffer.from('%PDF-1.4 scan'),
      'Zahnröntgen.png': Buffer.from('png bytes'),
      'Study 7/series 1/slice 01.dcm': Buffer.from('dicom bytes'),
      'Study 7/notes.txt': Buffer.from('not taken'),
    };
    for (const [name, bytes] of Object.entries(contents)) {
      await mkdir(path.dirname(path.join(desktop, name)), { recursive: true });
      await writeFile(path.join(desktop, name), bytes);
    }
    // Counts the files whose bytes come into the page, which the host's own sending makes none.
    await browser().execute(() => {
      const { files } = window.__vantrell.host;
      const readable = files.readable;
      window.__bytesIntoPage = 0;
      files.readable = async (file) => {
        const read = await readable(file);
        if (read !== file) window.__bytesIntoPage += 1;
        return read;
      };
    });
    const listed = await dropOn(context.run, '.upload-drop-area', [
      path.join(desktop, 'scan one.pdf'),
      path.join(desktop, 'Zahnröntgen.png'),
      path.join(desktop, 'Study 7'),
    ]);
    assert.deepEqual(listed, ['scan one.pdf', 'Zahnröntgen.png', 'notes.txt', 'slice 01.dcm']);

    await choosePatient(browser(), 'Olivia', 'Olivia Bennett');
    await queueSettled(browser(), 3);
    const rows = await queueRows(browser());
    assert.deepEqual(
      rows.map((row) => row.split('\n')[0]),
      ['scan one.pdf', 'Zahnröntgen.png', 'slice 01.dcm'],
    );
    const received = await uploads();
    assert.deepEqual(
      received.map((r) => [r.multipart[0].filename, r.multipart[0].contentType, r.status]),
      [
        ['scan one.pdf', 'application/pdf', 201],
        ['Zahnröntgen.png', 'image/png', 201],
        ['slice 01.dcm', 'application/dicom', 201],
      ],
    );
    assert.equal(
      await browser().execute(() => window.__bytesIntoPage),
      0,
      'the files went from the disk into the requests, not through the page',
    );
    assert.deepEqual(
      (await storedHashes(browser(), 3)).sort(),
      ['scan one.pdf', 'Zahnröntgen.png', 'Study 7/series 1/slice 01.dcm']
        .map((name) => sha256(contents[name]))
        .sort(),
    );
  });

  test('names the refused files of a drop in the picker, and uploads the others', async () => {
    await (await browser().$('button=Clear completed')).click();
    const sentBefore = (await uploads()).length;
    const desktop = path.join(context.run.root, 'desktop-refused');
    await mkdir(desktop, { recursive: true });
    const files = {
      'chart.pdf': Buffer.from('%PDF-1.4 chart'),
      'big-scan.pdf': Buffer.alloc(30 * 2 ** 20, 0x25),
      'setup.exe': Buffer.concat([Buffer.from('MZ'), Buffer.alloc(510)]),
      'smile.png': Buffer.from('png bytes'),
    };
    for (const [name, bytes] of Object.entries(files)) {
      await writeFile(path.join(desktop, name), bytes);
    }
    const listed = await dropOn(
      context.run,
      '.upload-drop-area',
      Object.keys(files).map((name) => path.join(desktop, name)),
    );
    assert.deepEqual(listed, Object.keys(files));
    const refused =
      '2 files will not be uploaded: big-scan.pdf is larger than 25 MB; ' +
      'setup.exe is not a supported file type';
    await browser().waitUntil(
      () =>
        browser().execute(
          (refused) => document.querySelector('[role="dialog"]')?.innerText.includes(refused),
          refused,
        ),
      { timeout: 15000, timeoutMsg: 'the picker did not name the refused files' },
    );
    assert.match(
      await browser().execute(() => document.querySelector('[role="dialog"]').innerText),
      /Choose which patient these 2 files belong to/,
    );
    await context.run.screenshot('picker-refused-files');

    await choosePatient(browser(), 'Olivia', 'Olivia Bennett');
    await queueSettled(browser(), 2);
    assert.deepEqual(
      (await uploads()).slice(sentBefore).map((r) => r.multipart[0].filename),
      ['chart.pdf', 'smile.png'],
    );
  });

  test('a file changed on disk after the drop: the host names the change, its row says so in plain words', async () => {
    await (await browser().$('.upload-drop-area')).waitForDisplayed({ timeout: 15000 });
    const before = (await queueRows(browser())).length;
    const sentBefore = (await uploads()).length;
    const desktop = path.join(context.run.root, 'desktop-changed');
    await mkdir(desktop, { recursive: true });
    await writeFile(path.join(desktop, 'before.pdf'), Buffer.from('%PDF-1.4 as dropped'));
    await writeFile(path.join(desktop, 'steady.pdf'), Buffer.from('%PDF-1.4 steady'));
    const listed = await dropOn(context.run, '.upload-drop-area', [
      path.join(desktop, 'before.pdf'),
      path.join(desktop, 'steady.pdf'),
    ]);
    assert.deepEqual(listed, ['before.pdf', 'steady.pdf']);
    await (await browser().$('[role="dialog"] input')).waitForDisplayed({ timeout: 15000 });
    // Changed while the picker is open: another size than the one dropped.
    await writeFile(path.join(desktop, 'before.pdf'), Buffer.from('%PDF-1.4 edited afterwards'));

    await choosePatient(browser(), 'Olivia', 'Olivia Bennett');
    await queueSettled(browser(), before + 2);
    const rows = (await queueRows(browser())).slice(before);
    assert.match(rows[0], /^before\.pdf\n/);
    assert.match(
      rows[0],
      /The file could not be read\. It may have been moved, changed or deleted since it was added\./,
    );
    assert.match(rows[1], /^steady\.pdf\n/);
    assert.deepEqual(
      (await uploads()).slice(sentBefore).map((r) => r.multipart[0].filename),
      ['steady.pdf'],
      'nothing of the changed file reached the service',
    );
    await context.run.screenshot('upload-file-changed');
    // The failed row goes, so the queue is as the next test expects it.
    await (await browser().$('button[aria-label="Remove before.pdf"]')).click();
  });

  test('a file of the largest size goes from the disk without the program holding it', async () => {
    const size = 26_214_400;
    const file = path.join(context.run.root, 'desktop', 'full-arch.stl');
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i += 4096) bytes[i] = (i >> 12) & 0xff;
    await writeFile(file, bytes);
    await (await browser().$('button=Clear completed')).click();
    const idle = context.run.residentBytes();
    context.run.resetPeak();

    assert.deepEqual(await dropOn(context.run, '.upload-drop-area', [file]), ['full-arch.stl']);
    await choosePatient(browser(), 'Liam', 'Liam Carter');
    await queueSettled(browser(), 1);
    assert.match((await queueRows(browser()))[0], /full-arch\.stl/);
    // Sent as bytes, the body would have been held in the program at least once. (Read before
    // the file is downloaded again below, which the program does hold for a moment.)
    const grown = context.run.peakResidentBytes() - idle;
    assert.ok(grown < size / 2, `the program grew by ${(grown / 2 ** 20).toFixed(1)} MiB`);
    assert.deepEqual(await storedHashes(browser(), 1), [sha256(bytes)]);
  });

  test('a file dropped beside the zone is neither uploaded nor opened', async () => {
    const before = (await uploads()).length;
    const address = await browser().getUrl();
    const file = path.join(context.run.root, 'desktop', 'beside.pdf');
    await writeFile(file, '%PDF-1.4 beside');
    const [x, y] = await screenPointOf(browser(), '[role="tablist"]');
    await dropAt(context.run, x, y, [file]);
    // The drop is over once the tool has ended; a picker would have opened at once.
    assert.equal(
      await browser().execute(() => Boolean(document.querySelector('[role="dialog"]'))),
      false,
    );
    assert.equal(await browser().getUrl(), address);
    assert.equal((await uploads()).length, before);
  });
});
