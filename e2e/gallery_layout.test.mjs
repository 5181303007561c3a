// Layout in the real program, which jsdom cannot draw: the image preview at scale 1 shows an
// image at most at its natural size and never larger than its stage, whether it shows the
// thumbnail (first opening) or the whole file (later openings); and a queue row with a very long
// file name gives its error text a line of its own under the name instead of a sliver beside it.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  choosePatient,
  DEMO,
  listFiles,
  openTab,
  PDF,
  queueSettled,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

const THUMBNAIL_SIZE = 256;

// The open preview's image once it has loaded and the dialog has finished its opening animation
// (which scales the panel, and so every box in it): its natural size, the size it is drawn at on
// screen, and the stage's inner box. Null while there is no loaded image.
function measurePreview(browser) {
  return browser.executeAsync((done) => {
    const img = document.querySelector('img.file-preview-image');
    if (!img?.complete || img.naturalWidth === 0) return done(null);
    const opening = document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    Promise.all(opening.map((a) => a.finished.catch(() => {}))).then(() => {
      const shown = img.getBoundingClientRect();
      const stage = img.closest('.file-preview-stage').getBoundingClientRect();
      done({
        src: img.currentSrc,
        natural: { width: img.naturalWidth, height: img.naturalHeight },
        shown: { width: shown.width, height: shown.height },
        stage: { width: stage.width, height: stage.height },
      });
    });
  });
}

// At scale 1: the natural size, reduced (proportions kept) only as far as the stage requires.
function expectedSize({ natural, stage }) {
  const factor = Math.min(1, stage.width / natural.width, stage.height / natural.height);
  return { width: natural.width * factor, height: natural.height * factor };
}

function assertDrawnAtScale1(measured, what) {
  const expected = expectedSize(measured);
  const detail = `${what}: ${JSON.stringify(measured)}, expected ${JSON.stringify(expected)}`;
  // A pixel either way for rounding of the layout.
  assert.ok(Math.abs(measured.shown.width - expected.width) <= 1, detail);
  assert.ok(Math.abs(measured.shown.height - expected.height) <= 1, detail);
  assert.ok(measured.shown.width <= measured.natural.width + 0.5, `enlarged: ${detail}`);
  assert.ok(measured.shown.width <= measured.stage.width + 0.5, `wider than the stage: ${detail}`);
  assert.ok(
    measured.shown.height <= measured.stage.height + 0.5,
    `taller than the stage: ${detail}`,
  );
}

describe('layout that only the real web view shows', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;

  const listed = (page) => listFiles(browser(), { page, limit: 30 });

  // Double-clicks a file's thumbnail, as files are opened on a desktop: the first click opens the
  // preview and the second press, made about a quarter of a second later, lands in the dialog,
  // once the page has drawn it there. Tells whether it landed on the image's stage (on a busy
  // machine it may come before the dialog is drawn, or be taken as a click of its own) and, once
  // the image has stayed the same size over two looks, how it is drawn.
  async function doubleClickThumbnail(file) {
    const thumbnail = await browser().$(`button[aria-label="Preview ${file.name}"]`);
    await thumbnail.scrollIntoView({ block: 'center' });
    await browser().execute(() => {
      window.__presses = [];
      if (window.__pressesWatched) return;
      window.__pressesWatched = true;
      document.addEventListener(
        'pointerdown',
        (event) =>
          window.__presses.push({
            count: event.detail,
            onStage: Boolean(event.target.closest('.file-preview-stage')),
          }),
        true,
      );
    });
    await browser()
      .action('pointer')
      .move({ origin: thumbnail })
      .down()
      .up()
      .pause(250)
      .down()
      .up()
      .perform();
    // A second press taken as a click of its own outside the panel closes the preview.
    const look = () =>
      browser()
        .execute(() => Boolean(document.querySelector('.file-preview')))
        .then(async (open) => (open ? ((await measurePreview(browser())) ?? 'loading') : 'closed'));
    let last = null;
    let seen = null;
    await browser().waitUntil(
      async () => {
        [last, seen] = [seen, await look()];
        return seen !== 'loading' && JSON.stringify(last) === JSON.stringify(seen);
      },
      { timeout: 10000, interval: 100, timeoutMsg: `the preview of ${file.name} did not settle` },
    );
    if (seen === 'closed') return { reached: false, measured: null };
    const presses = await browser().execute(() => window.__presses);
    return { reached: presses.some((p) => p.count >= 2 && p.onStage), measured: seen };
  }

  async function closePreview() {
    const open = await browser().execute(() => Boolean(document.querySelector('.file-preview')));
    if (open) await browser().keys('Escape');
    await browser().waitUntil(
      () => browser().execute(() => !document.querySelector('img.file-preview-image')),
      { timeout: 5000, timeoutMsg: 'Escape did not close the preview' },
    );
  }

  const isThumbnail = ({ natural }) => Math.max(natural.width, natural.height) <= THUMBNAIL_SIZE;
  const largerThanStage = ({ natural, stage }) =>
    natural.width > stage.width || natural.height > stage.height;

  test('a preview opened by a double-click draws the thumbnail, then the whole file, at most at natural size and within the stage', async () => {
    await context.service.control('POST', '/__test/reset');
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('[role="tablist"]')).waitForDisplayed({ timeout: 15000 });
    await openTab(browser(), 'History');
    const files = await listed(1);
    // Pictures of one name each on the page, so that a name finds its thumbnail; the largest is
    // larger than any stage. periapical.png (240 × 320) is smaller than any stage and larger
    // than its thumbnail; its first in list order has the first thumbnail of that name.
    const onlyOne = (name) => files.filter((f) => f.name === name).length === 1;
    const pictures = files
      .filter((f) => f.thumbnailUrl && ['image/jpeg', 'image/png'].includes(f.mimeType))
      .filter((f) => onlyOne(f.name))
      .sort((a, b) => b.size - a.size);
    const large = pictures[0];
    const small = files.find((f) => f.name === 'periapical.png' && f.thumbnailUrl);
    assert.ok(small, 'page 1 holds periapical.png');
    await browser().waitUntil(
      () =>
        browser().execute(
          (count) =>
            [...document.querySelectorAll('.file-thumbnail img')].filter((img) => img.complete)
              .length >= count,
          files.filter((f) => f.thumbnailUrl).length,
        ),
      { timeout: 20000, timeoutMsg: 'the thumbnails did not arrive' },
    );

    // First openings, which show the thumbnail. A file whose double-click missed the stage has
    // begun fetching its whole file, so the next try takes a file not opened yet.
    let thumbnailShown = null;
    for (const file of [small, ...pictures]) {
      const { reached, measured } = await doubleClickThumbnail(file);
      if (reached && measured) await context.run.screenshot('preview-thumbnail-scale-1');
      await closePreview();
      if (!measured) continue;
      assert.ok(
        isThumbnail(measured),
        `${file.name} first shows its thumbnail: ${JSON.stringify(measured)}`,
      );
      assertDrawnAtScale1(measured, `thumbnail of ${file.name}`);
      if (reached) {
        thumbnailShown = measured;
        break;
      }
    }
    assert.ok(thumbnailShown, 'a double-click reached the preview of a thumbnail');

    // Later openings, once the whole file has come, show it: the small one whole, the large one
    // reduced to the stage.
    for (const file of [small, large]) {
      const deadline = Date.now() + 60000;
      for (;;) {
        const { reached, measured } = await doubleClickThumbnail(file);
        if (measured) assertDrawnAtScale1(measured, file.name);
        if (reached && !isThumbnail(measured)) {
          if (file === large) await context.run.screenshot('preview-whole-scale-1');
          await closePreview();
          assert.equal(largerThanStage(measured), file === large, JSON.stringify(measured));
          break;
        }
        await closePreview();
        assert.ok(Date.now() < deadline, `no double-click reached the whole of ${file.name}`);
      }
    }
  });

  test('a failed upload with a 200-character name shows its error on a line of its own under the name', async () => {
    await openTab(browser(), 'Upload');
    const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-layout-'));
    const longName = (n) =>
      `${n}-${'panoramic-xray-of-the-lower-and-upper-arch-'.repeat(5)}`.slice(0, 196) + '.pdf';
    // Each file fails with its own message, in this order. `under`: the message has a line of
    // its own under the name; `wide`: it wraps over most of the row, else it keeps to one line.
    const cases = [
      {
        why: 'an ordinary name keeps its error beside it',
        name: 'short.pdf',
        message: 'This file could not be stored',
        under: false,
        wide: false,
      },
      {
        why: 'a long name puts a short message under it, on one line',
        name: longName(1),
        message: 'Upload refused',
        under: true,
        wide: false,
      },
      {
        why: 'a long name gives a long message the width of the row',
        name: longName(2),
        message: `The service could not store this file: ${'the record is being changed elsewhere, '.repeat(6)}try again later`,
        under: true,
        wide: true,
      },
    ];
    for (const { name, message } of cases) {
      writeFileSync(path.join(folder, name), PDF);
      await context.service.control('POST', '/__test/fail-next', {
        status: 422,
        body: { error: message },
        path: '/api/files/upload',
      });
    }
    assert.equal(cases[1].name.length, 200);
    const input = await browser().$('input[data-testid="upload-file-input"]');
    await input.addValue(cases.map((c) => path.join(folder, c.name)).join('\n'));
    await choosePatient(browser(), 'Olivia', 'Olivia Bennett');
    await queueSettled(browser(), cases.length);
    await context.run.screenshot('queue-long-name-error');

    const rows = await browser().execute(() =>
      [...document.querySelectorAll('.upload-queue .queue-row')].map((row) => {
        const box = (selector) => {
          const element = selector ? row.querySelector(selector) : row;
          const { left, right, top, bottom, width, height } = element.getBoundingClientRect();
          return { left, right, top, bottom, width, height };
        };
        return {
          text: row.innerText,
          row: box(null),
          name: box('.queue-row-name'),
          facts: box('.queue-row-facts'),
          mark: box('.queue-row-error'),
          error: box('.queue-row-error-text'),
          remove: box('[data-queue-remove]'),
        };
      }),
    );
    assert.equal(rows.length, cases.length);
    const oneLine = 16 * 1.5;
    for (const [index, { why, message, under, wide }] of cases.entries()) {
      const row = rows[index];
      const detail = `${why}: ${JSON.stringify(row)}`;
      assert.ok(row.text.includes(message), detail);
      if (under) {
        assert.ok(row.mark.top >= row.facts.bottom, `below the name: ${detail}`);
        assert.ok(Math.abs(row.mark.left - row.name.left) <= 1, `starts under it: ${detail}`);
        assert.ok(row.name.width > row.row.width * 0.6, `the name keeps the width: ${detail}`);
      } else {
        assert.ok(row.mark.top < row.name.bottom, `on the name's line: ${detail}`);
        assert.ok(row.mark.left > row.name.right, `right of the name: ${detail}`);
      }
      if (wide) assert.ok(row.error.width > row.row.width * 0.6, `wide: ${detail}`);
      else assert.ok(row.error.height <= oneLine, `one line: ${detail}`);
      // The remove button stays at the row's right end, after the error.
      assert.ok(row.remove.right > row.row.right - 24, detail);
      assert.ok(row.remove.left >= row.error.right, detail);
    }
  });
});
