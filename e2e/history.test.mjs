// The History tab in the real program against the reference service: pages of the organization's
// files grouped by day, real thumbnails, the preview with zoom, the stored page shown before the
// service answers, and page caches that never pass from one account to another.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  DEMO,
  listFiles,
  openTab as openTabOf,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

const OTHER = { email: 'other@vantrell.test', password: DEMO.password };

describe('the History tab', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const requests = () => context.service.control('GET', '/__test/requests');
  const fileCache = () => path.join(path.dirname(context.run.paths.settings), 'file-cache.json');

  async function signedIn(email, password) {
    await signInThroughScreen(browser(), email, password);
    await browser().waitUntil(
      () => browser().execute(() => Boolean(document.querySelector('[role="tablist"]'))),
      { timeout: 15000, timeoutMsg: 'the main screen did not appear' },
    );
  }

  const openTab = (name) => openTabOf(browser(), name);

  const view = () =>
    browser().execute(() => ({
      rows: [...document.querySelectorAll('.file-row-name')].map((n) => n.textContent),
      groups: [...document.querySelectorAll('section.file-group')].map((g) => g.ariaLabel),
      pager: [...document.querySelectorAll('span')].find((s) =>
        /^Page \d+ of \d+$/.test(s.textContent),
      )?.textContent,
      skeleton: Boolean(document.querySelector('[aria-label="Loading files"]')),
    }));

  // The files of a page as the service lists them for the signed-in user, through the page's client.
  const listed = (page) => listFiles(browser(), { page, limit: 30 });

  test('shows 30 rows grouped by day, "Page 1 of 3", and asks for page and limit only', async () => {
    await context.service.control('POST', '/__test/reset');
    await signedIn(DEMO.email, DEMO.password);
    await openTab('History');
    await browser().waitUntil(async () => (await view()).rows.length === 30, {
      timeout: 15000,
      timeoutMsg: 'page 1 did not show 30 rows',
    });
    const shown = await view();
    assert.equal(shown.pager, 'Page 1 of 3');
    assert.ok(shown.groups.length >= 2, `grouped by day: ${shown.groups}`);
    const expected = await listed(1);
    assert.deepEqual(
      shown.rows,
      expected.map((f) => f.name),
    );

    // The Upload tab, shown first, asks for its 20 recent files; History asks for 30.
    const lists = (await requests()).filter((r) => r.path === '/api/files');
    const history = lists.filter((r) => r.query.limit === '30');
    assert.ok(history.length >= 1, 'History asked for its page');
    for (const request of history) assert.deepEqual(request.query, { page: '1', limit: '30' });
    for (const request of lists) {
      assert.equal('patientId' in request.query || 'type' in request.query, false);
    }
  });

  test('thumbnails arrive as real images, asked for as thumbnails only where the record has one', async () => {
    const files = await listed(1);
    const images = files.filter((f) =>
      ['image/jpeg', 'image/png', 'image/webp', 'image/gif'].includes(f.mimeType),
    );
    assert.ok(images.length > 0, 'page 1 holds images');
    await browser().waitUntil(
      () =>
        browser().execute(
          (count) =>
            [...document.querySelectorAll('.file-thumbnail img')].filter(
              (img) => img.complete && img.naturalWidth > 0,
            ).length === count,
          images.length,
        ),
      { timeout: 20000, timeoutMsg: 'not every image row drew its thumbnail' },
    );
    const downloads = (await requests()).filter((r) => r.path.endsWith('/download'));
    // The Upload tab shown before may have fetched some of them already (and, left before they
    // arrived, fetched them again): each request asks for exactly the right image.
    for (const file of images) {
      const asked = downloads.filter((r) => r.path === `/api/files/${file.id}/download`);
      assert.ok(asked.length >= 1, `${file.name} downloaded`);
      for (const request of asked) {
        assert.deepEqual(request.query, file.thumbnailUrl ? { thumbnail: 'true' } : {}, file.name);
      }
    }
    for (const file of files.filter((f) => !images.includes(f) && f.mimeType !== 'image/bmp')) {
      assert.equal(
        downloads.some((r) => r.path === `/api/files/${file.id}/download`),
        false,
        `${file.name} (${file.mimeType}) is no image row`,
      );
    }
    await context.run.screenshot('history-page-1');
  });

  test('Next and Previous move between pages', async () => {
    const [next] = await browser().$$('button=Next');
    await next.click();
    const second = (await listed(2)).map((f) => f.name);
    await browser().waitUntil(async () => (await view()).rows.join() === second.join(), {
      timeout: 15000,
      timeoutMsg: 'page 2 did not show',
    });
    assert.equal((await view()).pager, 'Page 2 of 3');
    await browser().execute(() =>
      document.querySelector('nav[aria-label="Pages"]').scrollIntoView(),
    );
    await context.run.screenshot('history-pager');
    await (await browser().$('button=Previous')).click();
    await browser().waitUntil(async () => (await view()).pager === 'Page 1 of 3');
  });

  test('the preview opens on the thumbnail, then on the whole file, zooms in and closes with Escape', async () => {
    const files = await listed(1);
    const large = files
      .filter((f) => f.thumbnailUrl && f.mimeType === 'image/jpeg')
      .sort((a, b) => b.size - a.size)[0];
    const preview = () =>
      browser().execute(() => {
        const img = document.querySelector('img.file-preview-image');
        if (!img?.complete) return null;
        return { natural: img.naturalWidth, shown: img.getBoundingClientRect().width };
      });
    const open = async () => {
      await (await browser().$(`button[aria-label="Preview ${large.name}"]`)).click();
      await browser().waitUntil(async () => (await preview()) !== null, {
        timeout: 10000,
        timeoutMsg: 'the preview did not open',
      });
      return preview();
    };
    const close = async () => {
      await browser().keys('Escape');
      await browser().waitUntil(async () => (await preview()) === null, {
        timeout: 5000,
        timeoutMsg: 'Escape did not close the preview',
      });
    };

    // The first opening shows the thumbnail at once and fetches the whole file for the next.
    const first = await open();
    assert.ok(first.natural <= 256, `the thumbnail first (${first.natural} px wide)`);
    await browser().waitUntil(
      async () =>
        (await requests()).some(
          (r) =>
            r.path === `/api/files/${large.id}/download` && !r.query.thumbnail && r.status === 200,
        ),
      { timeout: 10000, timeoutMsg: 'the whole file was not fetched' },
    );
    await close();

    const second = await open();
    assert.ok(second.natural > 256, `the whole file next (${second.natural} px wide)`);
    await context.run.screenshot('preview-scale-1');
    await (await browser().$('button[aria-label="Zoom in"]')).click();
    await browser().waitUntil(async () => (await preview()).shown > second.shown * 1.5, {
      timeout: 5000,
      timeoutMsg: 'the zoom-in button did not enlarge the image',
    });
    await context.run.screenshot('preview-zoomed');
    await close();
    const wholeDownloads = (await requests()).filter(
      (r) => r.path === `/api/files/${large.id}/download` && !r.query.thumbnail,
    );
    assert.equal(wholeDownloads.length, 1, 'the whole file is fetched once');
  });

  test('after a restart, the stored page is on screen before the service answers', async () => {
    await browser().waitUntil(() => existsSync(fileCache()), { timeout: 5000 });
    await context.run.restart();
    await browser().waitUntil(
      () => browser().execute(() => Boolean(document.querySelector('[role="tablist"]'))),
      { timeout: 15000, timeoutMsg: 'the session was not restored' },
    );
    // Long enough that only a stored page can show; the check below proves the answer is pending.
    await context.service.control('POST', '/__test/delay', { ms: 10000, path: '/api/files' });
    try {
      await openTab('History');
      await browser().waitUntil(async () => (await view()).rows.length === 30, {
        timeout: 9000,
        timeoutMsg: 'the stored page did not show before the answer',
      });
      const pending = (await requests()).filter((r) => r.path === '/api/files');
      assert.equal(pending.at(-1).status, null, 'the list request is still unanswered');
    } finally {
      await context.service.control('POST', '/__test/delay', { ms: 0 });
    }
  });

  test("another account never sees the first one's rows", async () => {
    const demo = await listed(1);
    const demoNames = new Set(demo.map((f) => f.name));
    const demoIds = new Set(demo.map((f) => f.id));
    await (await browser().$('button[aria-label="Sign out"]')).click();
    await (await browser().$('#email')).waitForDisplayed({ timeout: 10000 });
    await context.service.control('POST', '/__test/delay', { ms: 2000, path: '/api/files' });
    let first;
    try {
      await signedIn(OTHER.email, OTHER.password);
      await openTab('History');
      // The first rows on screen: a stored page would show long before the slowed answer.
      await browser().waitUntil(
        async () => {
          const { rows } = await view();
          if (rows.length > 0) first = rows;
          return first !== undefined;
        },
        { timeout: 15000, interval: 50, timeoutMsg: "the other clinic's files did not show" },
      );
    } finally {
      await context.service.control('POST', '/__test/delay', { ms: 0 });
    }
    // Both clinics may name files alike, so the rows are compared with the second one's own list.
    const theirs = (await listed(1)).map((f) => f.name);
    assert.ok(theirs.length < demoNames.size, 'the two clinics hold different files');
    assert.deepEqual(first, theirs, "the first rows on screen are the second account's");
    await browser().waitUntil(
      () => {
        const stored = JSON.parse(readFileSync(fileCache(), 'utf8'));
        const ids = Object.values(stored).flatMap((page) => page.data.map((f) => f.id));
        return ids.length > 0 && ids.every((id) => !demoIds.has(id));
      },
      { timeout: 5000, timeoutMsg: "the file cache still holds the first account's files" },
    );
  });
});
