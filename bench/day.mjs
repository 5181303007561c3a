// A clinic's day in one window: twelve batches dragged onto the Upload tab of one program, signed
// in once, against one reference service. Ten batches of 100 photos and two of 500 letters of
// 4 KiB (the 6th and the 11th), so the first and the last are alike. Between batches a user looks
// around: History pages 1 to 3, up to ten previews opened on them (each one's image fully shown,
// then closed with Escape), a patients search typed key by key and the face of the patient the
// files went to.
//
// Printed for each batch: the program's own time a file (the run's time, from the Enter in the
// picker to the frame after the last answer was read, less the service's own time over the run's
// uploads, a file), the longest gap between animation frames in the run, and the resident memory
// of the host, its web process and its network process, settled, after the batch and the looking
// around. Then the day against its goals: the web and network processes after the last batch
// within 100 MiB of after the first, the last batch's own time a file within 10% of the first's,
// the host flat. The service runs on one core, the program with its display on the other.
//
// usage: VANTRELL_E2E_SERVICE_PORT=PORT node bench/day.mjs PROGRAM
//   PROGRAM: a build with VANTRELL_AUTOMATION=ON and VANTRELL_SERVICE_BASE_URL=http://localhost:PORT
//   While working on it, VANTRELL_DAY_SCALE=0.1 shrinks the batches; figures are then not
//   comparable.
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { watchPage } from './batch_watch.mjs';
import {
  memory,
  MIB,
  pinSides,
  programProcesses,
  settledResident,
  takeProgramArgument,
} from './measure.mjs';

takeProgramArgument('day.mjs PROGRAM');
const { PROGRAM, SERVICE_PORT, launch, openTab } = await import('../e2e/harness.mjs');
const { launchService } = await import('../service/src/launch.js');
const {
  TAB_CONTENT,
  checkStored,
  clearCompleted,
  serviceFiles,
  serviceTime,
  signedIn,
  uploadThroughTab,
  waitInPage,
  writeLetters,
  writePhotos,
} = await import('./batches.mjs');

const SCALE = Number(process.env.VANTRELL_DAY_SCALE ?? 1);
const scaled = (count) => Math.max(1, Math.round(count * SCALE));
const PREVIEWS = 10;
const GOALS = { processGrowth: 100 * MIB, ownTimeDrift: 0.1, hostGrowth: 20 * MIB };

const ms1 = (x) => `${x.toFixed(1)} ms`;
const mib = (bytes) => `${(bytes / MIB).toFixed(0)} MiB`;
const signed = (bytes) => `${bytes < 0 ? '−' : '+'}${mib(Math.abs(bytes))}`;
const line = (label, value) => console.log(`  ${`${label} `.padEnd(58, '.')} ${value}`);

const button = (browser, label) => browser.$(`//button[normalize-space()="${label}"]`);
const pagerShows = (browser, page) =>
  waitInPage(
    browser,
    (page) =>
      [...document.querySelectorAll('span')].some((s) =>
        new RegExp(`^Page ${page} of \\d+$`).test(s.textContent),
      ),
    30000,
    `the pager did not reach page ${page}`,
  ).catch(() => false);

// Opens the preview of each button given, waits until its image is drawn, and closes it with
// Escape. Answers how many were opened.
async function openPreviews(browser, limit) {
  const buttons = (await browser.$$('button[aria-label^="Preview "]')).slice(0, limit);
  for (const opener of buttons) {
    await opener.click();
    await waitInPage(
      browser,
      () => {
        const image = document.querySelector('img.file-preview-image');
        return Boolean(image?.complete && image.naturalWidth > 0);
      },
      30000,
      'a preview did not show its image',
    );
    await browser.keys('Escape');
    await waitInPage(
      browser,
      () => !document.querySelector('img.file-preview-image'),
      10000,
      'Escape did not close the preview',
    );
  }
  return buttons.length;
}

// What a user does between two batches. Answers how many previews were opened.
async function lookAround(browser, patientName) {
  await openTab(browser, 'History');
  await waitInPage(
    browser,
    () => document.querySelectorAll('.history-tab .file-row-name').length > 0,
    30000,
    'History showed no files',
  );
  let previews = await openPreviews(browser, PREVIEWS);
  for (const page of [2, 3]) {
    const next = await button(browser, 'Next');
    if (!(await next.isExisting()) || !(await next.isEnabled())) break;
    await next.click();
    await pagerShows(browser, page);
    previews += await openPreviews(browser, PREVIEWS - previews);
  }

  await openTab(browser, 'Patients');
  const box = await browser.$('input[aria-label="Search patients"]');
  await box.waitForDisplayed({ timeout: 30000 });
  await box.click();
  if ((await box.getValue()) !== '') {
    await browser.keys(['Control', 'a']);
    await browser.keys(['Backspace']);
  }
  const lastName = patientName.split(' ').at(-1);
  for (const key of lastName) await browser.keys([key]);
  const row = await browser.$(
    `//button[contains(@class,"patient-row")][.//*[normalize-space()="${patientName}"]]`,
  );
  await row.waitForDisplayed({ timeout: 30000 });
  await row.click();
  await waitInPage(
    browser,
    () =>
      Boolean(document.querySelector('.patient-face-name')) &&
      !document.querySelector('[aria-label="Loading files"]'),
    30000,
    "the patient's face did not show",
  );
  await (await button(browser, 'Back')).click();
  await openTab(browser, 'Upload');
  return previews;
}

async function settledMemory(pids) {
  return {
    host: await settledResident(pids.host),
    web: await settledResident(pids.web),
    network: pids.network ? await settledResident(pids.network) : 0,
  };
}

const loadBefore = loadavg()[0];
const tree = execFileSync('git', ['describe', '--always', '--dirty'], { encoding: 'utf8' }).trim();
console.log(
  `A day in one window: 12 batches through the Upload tab, browsing between them; source tree at ` +
    `${tree}, ${cpus().length} cores, machine load (1-minute average) ${loadBefore.toFixed(1)}`,
);

const work = await mkdtemp(path.join(tmpdir(), 'vantrell-bench-day-'));
const service = await launchService({
  port: SERVICE_PORT,
  env: { VANTRELL_PUBLIC_URL: `http://localhost:${SERVICE_PORT}` },
});
let run;
try {
  console.log(`  ${pinSides(service.pid)}`);
  const withSizes = ({ drop, files }) => ({
    drop,
    files,
    sizes: new Map(files.map((f) => [path.basename(f), statSync(f).size])),
  });
  const photos = {
    ...withSizes(await writePhotos(path.join(work, 'photos'), scaled(100))),
    images: true,
    kind: 'photos',
  };
  const letters = {
    ...withSizes(await writeLetters(path.join(work, 'letters'), scaled(500))),
    kind: 'letters',
  };
  const day = Array.from({ length: 12 }, (_, i) => (i === 5 || i === 10 ? letters : photos));

  run = await launch();
  const token = await signedIn(run);
  const files = serviceFiles(service.url, token);
  const page = await watchPage(run.browser, TAB_CONTENT);
  let pids = programProcesses(run.env.HOME, PROGRAM);
  const start = {
    host: memory(pids.host).resident,
    web: await settledResident(pids.web),
  };
  console.log(
    `  signed in: host ${mib(start.host)}, web process ${mib(start.web)} ` +
      `(network process ${pids.network ? mib(memory(pids.network).resident) : 'not started'})`,
  );
  console.log(
    '  batch  files     own time a file  longest frame gap  previews' +
      '   host  web process  network process',
  );

  const rows = [];
  for (const [index, batch] of day.entries()) {
    const count = batch.files.length;
    const totalBefore = await files.total();
    const spentBefore = await serviceTime(service);
    const seen = await uploadThroughTab(run, page, batch);
    const serviceMs = (await serviceTime(service)) - spentBefore;
    const stored = await checkStored(files, batch, totalBefore, `batch ${index + 1}`);
    await clearCompleted(run.browser);
    const previews = await lookAround(run.browser, stored[0].patientName);
    // Started by the first download at the latest.
    pids = programProcesses(run.env.HOME, PROGRAM);
    const resident = await settledMemory(pids);
    const row = {
      own: (seen.ms - serviceMs) / count,
      gap: seen.longestFrameGap,
      previews,
      ...resident,
    };
    rows.push(row);
    console.log(
      `  ${String(index + 1).padStart(5)}  ${String(count).padStart(4)} ${batch.kind.padEnd(8)}` +
        `${ms1(row.own).padStart(11)}  ${ms1(row.gap).padStart(17)}  ${String(previews).padStart(8)}` +
        `  ${mib(row.host).padStart(7)}  ${mib(row.web).padStart(11)}  ${mib(row.network).padStart(15)}`,
    );
  }

  const [first, last] = [rows[0], rows.at(-1)];
  const within = (ok) => (ok ? 'met' : 'NOT MET');
  console.log('  The day against its goals (after batch 12 against after batch 1):');
  for (const [part, name] of [
    ['web', 'web process'],
    ['network', 'network process'],
  ]) {
    const growth = last[part] - first[part];
    line(
      name,
      `${signed(growth)} (goal ≤ ${mib(GOALS.processGrowth)}: ${within(growth <= GOALS.processGrowth)})`,
    );
  }
  const hostGrowth = last.host - first.host;
  line(
    'host',
    `${signed(hostGrowth)} (goal flat, ≤ ${mib(GOALS.hostGrowth)}: ${within(hostGrowth <= GOALS.hostGrowth)})`,
  );
  const drift = last.own / first.own - 1;
  line(
    'own time a file, batch 12 against batch 1',
    `${ms1(last.own)} / ${ms1(first.own)}, ${(drift * 100).toFixed(0)}% ` +
      `(goal ≤ ${GOALS.ownTimeDrift * 100}%: ${within(drift <= GOALS.ownTimeDrift)})`,
  );
  line(
    'longest frame gap of the day',
    `${ms1(Math.max(...rows.map((r) => r.gap)))} (goal ≤ 100 ms)`,
  );
  console.log(
    `  Xvfb, software rendering; machine load (1-minute average) ${loadBefore.toFixed(1)} before, ` +
      `${loadavg()[0].toFixed(1)} after.`,
  );
} finally {
  await run?.close();
  await service.stop();
  await rm(work, { recursive: true, force: true });
}
