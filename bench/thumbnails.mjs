// History thumbnails benchmark: a History page of 30 image rows against the reference service,
// with every download held for a fixed time by the service, so the figures show whether the
// host's bridge fetches the 30 thumbnails side by side (about one download's time) or one after
// another (30 of them). Also times the History tab from its activation to the first row drawn,
// with the page stored by an earlier run and without.
//
// Setup: 30 JPEG uploads for one patient make page 1 all images. Each round then times two starts
// of the tab, both with empty image caches (they live for one program run):
//   - a first run in a new home (no stored page: the rows wait for the list request);
//   - a restart of the main run in its own home (file-cache.json holds page 1).
// The tab is activated from inside the page, so the clock starts where the click lands; rows and
// thumbnails are watched with a MutationObserver and image load events, and each time is taken
// at the start of the frame that draws what was awaited. Prints medians over the rounds.
//
// usage: VANTRELL_E2E_SERVICE_PORT=PORT node bench/thumbnails.mjs PROGRAM
//   PROGRAM: a build with VANTRELL_AUTOMATION=ON and VANTRELL_SERVICE_BASE_URL=http://localhost:PORT
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

if (!process.argv[2] || !process.env.VANTRELL_E2E_SERVICE_PORT) {
  console.error('usage: VANTRELL_E2E_SERVICE_PORT=PORT node bench/thumbnails.mjs PROGRAM');
  process.exit(1);
}
process.env.VANTRELL_PROGRAM = path.resolve(process.argv[2]);
if (!existsSync(process.env.VANTRELL_PROGRAM)) {
  throw new Error(`${process.env.VANTRELL_PROGRAM} does not exist`);
}
const { DEMO, SERVICE_PORT, launch, signInThroughScreen } = await import('../e2e/harness.mjs');
const { launchService } = await import('../service/src/launch.js');

const ROWS = 30;
const ROUNDS = 5;
const DOWNLOAD_RUNS = 9;
const LATENCY_MS = 100;
// Start-up work of the program (the restore, the organization) is left to finish before a round.
const SETTLE_MS = 1000;
const VIEW_TIMEOUT_MS = 30000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `(${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
const figure = (xs) => `${`${median(xs).toFixed(0)} ms`.padStart(8)} ${spread(xs)}`;
const line = (label, value) => console.log(`  ${`${label} `.padEnd(48, '.')} ${value}`);

async function mainScreen(browser) {
  // Uploads and the timed views outlast WebDriver's default script timeout on a slow machine.
  await browser.setTimeout({ script: 120000 });
  await browser.waitUntil(
    () => browser.execute(() => Boolean(document.querySelector('[role="tablist"]'))),
    { timeout: 20000, timeoutMsg: 'the main screen did not appear' },
  );
  await sleep(SETTLE_MS);
}

// Makes page 1 all images: the service lists newest first, so 30 uploads take its place. The bytes
// are those of the largest seeded JPEG, so each row's thumbnail is a full-sized one.
async function uploadImages(browser) {
  const result = await browser.executeAsync((count, done) => {
    (async () => {
      const { service } = window.__vantrell;
      const { data } = await service.listFiles({ page: 1, limit: 100 });
      const source = data
        .filter((f) => f.mimeType === 'image/jpeg' && f.thumbnailUrl && f.patientId)
        .sort((a, b) => b.size - a.size)[0];
      const { url } = await service.downloadFile(source.id, false);
      const blob = await (await fetch(url)).blob();
      URL.revokeObjectURL(url);
      for (let i = 1; i <= count; i += 1) {
        const name = `bench-thumbnail-${String(i).padStart(2, '0')}.jpg`;
        await service.uploadFile(new File([blob], name, { type: 'image/jpeg' }), source.patientId);
      }
      const page = await service.listFiles({ page: 1, limit: count });
      return {
        source: `${source.name}, ${blob.size} bytes`,
        ids: page.data.map((f) => f.id),
        allImages: page.data.every((f) => f.name.startsWith('bench-thumbnail-') && f.thumbnailUrl),
      };
    })().then(done, (error) => done({ error: String(error) }));
  }, ROWS);
  if (result.error) throw new Error(`uploading the images failed: ${result.error}`);
  if (!result.allImages || result.ids.length !== ROWS) {
    throw new Error('page 1 is not the 30 uploaded images');
  }
  return result;
}

// Activates the History tab and times, from that moment, the first row and all 30 thumbnails.
async function timeHistory(browser) {
  const result = await browser.executeAsync(
    (count, timeoutMs, done) => {
      const tab = [...document.querySelectorAll('[role="tab"]')].find(
        (t) => t.textContent.trim() === 'History',
      );
      if (!tab || tab.getAttribute('aria-selected') === 'true') {
        done({ error: 'the History tab is missing or already open' });
        return;
      }
      const rows = () => document.querySelectorAll('.file-row-name').length;
      const drawn = () =>
        [...document.querySelectorAll('.file-thumbnail img')].filter(
          (img) => img.complete && img.naturalWidth > 0,
        ).length;
      const milestones = {
        firstRow: () => rows() > 0,
        allThumbnails: () => rows() === count && drawn() === count,
      };
      const times = {};
      const pending = new Set();
      let started = 0;
      let finished = false;

      const finish = (outcome) => {
        if (finished) return;
        finished = true;
        observer.disconnect();
        document.removeEventListener('load', onLoad, true);
        clearTimeout(timer);
        done(outcome);
      };
      // Seen between frames (a mutation, an image load): drawn at the start of the next frame.
      const seen = () => {
        for (const [name, reached] of Object.entries(milestones)) {
          if (times[name] !== undefined || pending.has(name) || !reached()) continue;
          pending.add(name);
          requestAnimationFrame(() => {
            times[name] ??= performance.now() - started;
            if (Object.keys(times).length === 2) finish(times);
          });
        }
      };
      // Every frame, in case a change slipped by both observers.
      const poll = () => {
        if (finished) return;
        for (const [name, reached] of Object.entries(milestones)) {
          if (times[name] === undefined && reached()) times[name] = performance.now() - started;
        }
        if (Object.keys(times).length === 2) finish(times);
        else requestAnimationFrame(poll);
      };
      const onLoad = () => seen();
      const observer = new MutationObserver(seen);
      const timer = setTimeout(
        () =>
          finish({
            error: `after ${timeoutMs} ms: ${rows()} rows, ${drawn()} thumbnails drawn`,
          }),
        timeoutMs,
      );

      observer.observe(document.body, { childList: true, subtree: true });
      // Image load events do not bubble; they are caught on the way down.
      document.addEventListener('load', onLoad, true);
      requestAnimationFrame(poll);
      // Radix tab triggers activate on a primary-button mousedown.
      started = performance.now();
      tab.dispatchEvent(
        new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, view: window }),
      );
    },
    ROWS,
    VIEW_TIMEOUT_MS,
  );
  if (result.error) throw new Error(`History: ${result.error}`);
  return result;
}

// One thumbnail download, then 30 at once, taking turns, through the service client in the page.
async function timeDownloads(browser, ids) {
  const result = await browser.executeAsync(
    (ids, runs, done) => {
      (async () => {
        const { service } = window.__vantrell;
        const one = [];
        const all = [];
        for (let run = 0; run < runs; run += 1) {
          let started = performance.now();
          URL.revokeObjectURL((await service.downloadFile(ids[run % ids.length], true)).url);
          one.push(performance.now() - started);
          started = performance.now();
          const urls = await Promise.all(ids.map((id) => service.downloadFile(id, true)));
          all.push(performance.now() - started);
          urls.forEach(({ url }) => URL.revokeObjectURL(url));
        }
        return { one, all };
      })().then(done, (error) => done({ error: String(error) }));
    },
    ids,
    DOWNLOAD_RUNS,
  );
  if (result.error) throw new Error(`downloads: ${result.error}`);
  return result;
}

async function signedInRun() {
  const run = await launch();
  try {
    await signInThroughScreen(run.browser, DEMO.email, DEMO.password);
    await mainScreen(run.browser);
    return run;
  } catch (error) {
    await run.close();
    throw error;
  }
}

const loadBefore = loadavg()[0];
const service = await launchService({ port: SERVICE_PORT });
let main;
try {
  main = await signedInRun();
  const { source, ids } = await uploadImages(main.browser);
  // Only the downloads (/api/files/<id>/download), not the list (/api/files).
  await service.control('POST', '/__test/delay', { ms: LATENCY_MS, path: '/api/files/' });

  // The main run's own first opening is the first "no stored page" round, and it stores page 1.
  const fresh = [await timeHistory(main.browser)];
  const fileCache = path.join(path.dirname(main.paths.settings), 'file-cache.json');
  await main.browser.waitUntil(() => existsSync(fileCache), {
    timeout: 10000,
    timeoutMsg: 'page 1 was not stored',
  });
  const stored = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    await main.restart();
    await mainScreen(main.browser);
    stored.push(await timeHistory(main.browser));
    if (fresh.length < ROUNDS) {
      const other = await signedInRun();
      try {
        fresh.push(await timeHistory(other.browser));
      } finally {
        await other.close();
      }
    }
  }

  // In a run that has not opened History, so no view draws meanwhile.
  await main.restart();
  await mainScreen(main.browser);
  const downloads = await timeDownloads(main.browser, ids);

  const view = stored.map((t) => t.allThumbnails);
  const one = median(downloads.one);
  const ratio = median(view) / one;
  console.log(
    `History with ${ROWS} image rows, ${LATENCY_MS} ms added to every download by the service ` +
      `(source image ${source})`,
  );
  console.log(`  medians of ${ROUNDS} rounds (min–max); each round a new program run`);
  line('30 thumbnails drawn, from tab activation', figure(view));
  line(`one thumbnail download (median of ${DOWNLOAD_RUNS})`, figure(downloads.one));
  line(
    '30 thumbnails / one download',
    `${ratio.toFixed(2)}x   target ≤ 3.00x: ${ratio <= 3 ? 'met' : 'NOT met'}`,
  );
  line(`30 concurrent downloads, no view (of ${DOWNLOAD_RUNS})`, figure(downloads.all));
  line(
    '30 thumbnails drawn, first run (no stored page)',
    figure(fresh.map((t) => t.allThumbnails)),
  );
  console.log('History tab, activation → first row drawn');
  line('stored page (second run, same home)', figure(stored.map((t) => t.firstRow)));
  line('no stored page (first run, new home)', figure(fresh.map((t) => t.firstRow)));
  console.log(
    `  Xvfb, software rendering; machine load (1-minute average) ${loadBefore.toFixed(1)} before, ` +
      `${loadavg()[0].toFixed(1)} after: other work on the machine lengthens every row.`,
  );
} finally {
  await main?.close();
  await service.stop();
}
