// A real desktop drop on the real program: files and a folder dragged from another program over
// XDND (the xdnd-drop tool, a GTK drag source moved through the X server) reach the page as
// ordinary drag events. They should carry the files as Files, with folders readable through
// webkitGetAsEntry(); WebKitGTK 2.50 does not give them (the test marked todo below).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, PROGRAM } from './harness.mjs';

// Built beside the program when the host's tests are on.
const DROP_TOOL = process.env.VANTRELL_DROP_TOOL ?? path.join(path.dirname(PROGRAM), 'xdnd-drop');

// Drops `paths` at the screen point (x, y) of the run's display; resolves with the tool's exit
// status and its line of output.
function dropAt(run, x, y, paths) {
  return new Promise((resolve) => {
    execFile(
      DROP_TOOL,
      [String(x), String(y), ...paths],
      { env: { ...run.env }, timeout: 60000 },
      (error, stdout, stderr) =>
        resolve({ status: error ? (error.code ?? error.signal) : 0, output: `${stdout}${stderr}` }),
    );
  });
}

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

  test(
    'carries the files, and folders readable to any depth, as Files',
    {
      todo:
        'WebKitGTK 2.50 gives a page no files from a drop: since the fix for CVE-2025-13947 it ' +
        "turns off file access in DataTransfer on every port but Apple's, so a desktop drop " +
        'carries only text/uri-list and text/html',
    },
    async () => {
      const drop = await dropTwoFilesAndAFolder();
      assert.ok(drop.types.includes('Files'), drop.types.join(', '));
      assert.equal(drop.error, null);
      assert.deepEqual(drop.files, ['scan one.pdf', 'Zahnröntgen.png', 'Study 7']);
      assert.deepEqual(drop.entries, [
        { path: '/scan one.pdf', kind: 'file', text: 'pdf bytes' },
        { path: '/Zahnröntgen.png', kind: 'file', text: 'png bytes' },
        { path: '/Study 7', kind: 'directory' },
        { path: '/Study 7/series 1', kind: 'directory' },
        { path: '/Study 7/series 1/slice 01.dcm', kind: 'file', text: 'dicom bytes' },
      ]);
    },
  );
});
