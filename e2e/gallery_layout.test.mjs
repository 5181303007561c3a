// Layout in the real program, which jsdom cannot draw: the image preview at scale 1 shows an
// image at most at its natural size and never larger than its stage, whether it shows the
// thumbnail (first opening) or the whole file (later openings).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { DEMO, openTab, signInThroughScreen, useServiceAndProgram } from './harness.mjs';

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

  const listed = (page) =>
    browser().executeAsync((page, done) => {
      window.__vantrell.service.listFiles({ page, limit: 30 }).then(
        (answer) => done(answer.data),
        (error) => done(String(error)),
      );
    }, page);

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
});
