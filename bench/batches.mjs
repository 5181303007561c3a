// What the benchmarks that run batches through the program's Upload tab share: the batches' files,
// the run as a user makes it, and the check that the service stored every file of it.
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { MIB } from './measure.mjs';

// The service's own image library makes the photos, so they are images it reads.
const sharp = createRequire(new URL('../service/package.json', import.meta.url))('sharp');
const { DEMO, dropAt, screenPointOf, signInThroughScreen } = await import('../e2e/harness.mjs');

// The longest a run may take; the page's scripts that wait for one are allowed as long.
export const RUN_TIMEOUT_MS = 20 * 60000;
// The element that stands for each tab's content, for the page watcher's tab switches.
export const TAB_CONTENT = { History: '.history-tab', Upload: '.upload-tab .upload-drop-area' };
// Dropping a folder of a thousand files: the host lists them before the picker opens.
const PICKER_TIMEOUT_MS = 120000;

// Photos of random pixels, so no layer can make them smaller: sizes spread over 0.5–4 MiB, ten to
// a series, two series to a visit. Stored PNGs (no compression), which the service decodes for its
// thumbnails like any other.
export async function writePhotos(folder, count) {
  const top = path.join(folder, 'photos');
  const files = [];
  for (let i = 0; i < count; i += 1) {
    const visit = `visit-${String(Math.floor(i / 20) + 1).padStart(2, '0')}`;
    const series = `series-${'ab'[Math.floor(i / 10) % 2]}`;
    const file = path.join(top, visit, series, `IMG_${String(i + 1).padStart(4, '0')}.png`);
    // Spread evenly over the range without sorting the sizes by name.
    const target = (0.5 + 3.5 * ((i * 0.618034) % 1)) * MIB;
    const side = Math.round(Math.sqrt(target / 3));
    await mkdir(path.dirname(file), { recursive: true });
    await sharp(randomBytes(side * side * 3), { raw: { width: side, height: side, channels: 3 } })
      .png({ compressionLevel: 0 })
      .toFile(file);
    files.push(file);
  }
  return { drop: [top], files };
}

// Letters as PDF-headed files of 4 KiB, a hundred to a box.
export async function writeLetters(folder, count) {
  const top = path.join(folder, 'letters');
  const files = [];
  for (let i = 0; i < count; i += 1) {
    const box = `box-${String(Math.floor(i / 100) + 1).padStart(2, '0')}`;
    const file = path.join(top, box, `letter-${String(i + 1).padStart(4, '0')}.pdf`);
    const bytes = randomBytes(4096);
    bytes.write(`%PDF-1.4\n%${i + 1}\n`);
    await mkdir(path.dirname(file), { recursive: true });
    writeFileSync(file, bytes);
    files.push(file);
  }
  return { drop: [top], files };
}

// The organization's files as the service lists them, read with the program's token.
export function serviceFiles(url, token) {
  const get = async (query) => {
    const response = await fetch(`${url}/api/files?${query}`, {
      headers: { authorization: `Bearer ${token}` },
    });
    if (!response.ok) throw new Error(`the service's file list: HTTP ${response.status}`);
    return response.json();
  };
  return {
    total: async () => (await get('limit=1')).pagination.total,
    newest: async (count) => {
      const rows = [];
      for (let page = 1; rows.length < count; page += 1) {
        const { data } = await get(`limit=100&page=${page}`);
        if (data.length === 0) break;
        rows.push(...data);
      }
      return rows.slice(0, count);
    },
  };
}

// The service must have stored every file of `batch` since it held `totalBefore`, and nothing
// else: the same names and sizes, all for one patient, every photo with its thumbnail. Answers
// the records.
export async function checkStored(files, batch, totalBefore, who) {
  const total = await files.total();
  const stored = await files.newest(batch.files.length);
  const names = (list) => [...list].sort().join('\n');
  const fault =
    (total !== totalBefore + batch.files.length &&
      `${total - totalBefore} files, not ${batch.files.length}`) ||
    (names(stored.map((r) => r.name)) !== names(batch.sizes.keys()) && 'other names') ||
    (stored.some((r) => r.size !== batch.sizes.get(r.name)) && 'a file of another size') ||
    (new Set(stored.map((r) => r.patientId)).size !== 1 && 'files for several patients') ||
    (batch.images && stored.some((r) => !r.thumbnailUrl) && 'a photo without a thumbnail');
  if (fault) throw new Error(`after ${who}, the service holds ${fault}`);
  return stored;
}

export async function waitInPage(browser, check, timeout, what) {
  await browser.waitUntil(() => browser.execute(check), { timeout, timeoutMsg: what });
}

// One run of the batch through the Upload tab, as a user makes it: dropped on the drop zone, the
// patient the picker offers first chosen with Enter. At each share of `switchPoints` of the files
// sent, the History tab and back to Upload are clicked and timed.
export async function uploadThroughTab(run, page, batch, { switchPoints = [] } = {}) {
  const { browser } = run;
  await waitInPage(
    browser,
    () => document.querySelector('.upload-drop-area')?.getAttribute('aria-disabled') === 'false',
    30000,
    'the drop zone did not take drops',
  );
  await page.arm(batch.files.length);
  const [x, y] = await screenPointOf(browser, '.upload-drop-area');
  const dropped = await dropAt(run, x, y, batch.drop);
  if (dropped.status !== 0) throw new Error(`the drop failed: ${dropped.output}`);
  // Whichever patient the picker offers first; the name is never read.
  await waitInPage(
    browser,
    () =>
      document.activeElement?.matches('[role="dialog"] input') &&
      Boolean(document.querySelector('[role="dialog"] [aria-selected="true"]')),
    PICKER_TIMEOUT_MS,
    'the patient picker offered no patient',
  );
  await browser.keys(['Enter']);
  await waitInPage(
    browser,
    () => !document.querySelector('[role="dialog"]'),
    10000,
    'the picker did not close',
  );
  const count = batch.files.length;
  const points = [...new Set(switchPoints.map((p) => Math.max(1, Math.ceil(count * p))))];
  const switches = [];
  for (const sent of points) {
    if (!(await page.sent(sent))) break;
    switches.push(await page.switchTo('History'), await page.switchTo('Upload'));
  }
  const seen = await page.finished();
  if (seen.failures.length > 0) {
    throw new Error(`${seen.failures.length} uploads failed in the tab: ${seen.failures[0]}`);
  }
  return { ...seen, switches };
}

// Presses "Clear completed", as a user does before the next batch, and waits for the queue to
// let its rows go.
export async function clearCompleted(browser) {
  await (await browser.$('button*=Clear completed')).click();
  await waitInPage(
    browser,
    () =>
      ![...document.querySelectorAll('button')].some((b) =>
        b.textContent.includes('Clear completed'),
      ),
    10000,
    'the queue kept its completed rows',
  );
}

export async function signedIn(run) {
  await run.browser.setTimeout({ script: RUN_TIMEOUT_MS });
  await signInThroughScreen(run.browser, DEMO.email, DEMO.password);
  await waitInPage(
    run.browser,
    () => Boolean(document.querySelector('.upload-tab .upload-drop-area')),
    20000,
    'the Upload tab did not appear',
  );
  return run.browser.execute(() => window.__vantrell.authStore.getState().token);
}

// The service's own time, in ms, over every upload it has answered so far.
export async function serviceTime(service) {
  const timings = await service.control('GET', '/__test/timings');
  return timings['/api/files/upload']?.ms ?? 0;
}
