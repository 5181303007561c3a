// Batch upload benchmark: whole batches dragged from the desktop onto the Upload tab of the real
// program, as a user drops them (a real XDND drag through the X server, the patient chosen with the
// keyboard), against the reference service doing its real work (files to disk, thumbnails of
// images, the database); beside it curl sending the same multipart uploads one after another in
// one process. Three batches: 200 photos of 0.5–4 MiB in nested folders (the top folder dragged),
// 1,000 files of 4 KiB (one folder), one file of 25 MiB.
//
// Each batch runs in a new program against a new service. The program and curl take turns, A B A
// B, five pairs; each side prints its minimum and median and the ratio of the medians. A program
// run is timed in the page from the Enter that chooses the patient to the frame after the last
// upload's answer was read (see batch_watch.mjs); curl's runs are the sum of its own times per
// upload, so its start-up is not counted. After every run of either side the service must hold
// every file of the batch (count, names, sizes, patient), so a failed upload cannot pass as fast.
// The figure that matters is each side's own time a file: its run's time less the service's own
// time over the run's uploads (which the service counts), divided by the files. The service runs
// on one core, the program with its display and curl on the other.
//
// During each program run: the longest gap between animation frames, and tab switches to History
// and back to Upload, clicked as a user does once a quarter, half and three quarters of the files
// have been sent (once the upload is under way for a single file), each timed from the press to
// the tab's content painted. Between runs the queue is cleared with its "Clear completed" button.
// Resident memory of the program (the host) and its web process, from the kernel: before the first
// run, the highest peak of a run, and once settled after the first and after the last run.
//
// usage: VANTRELL_E2E_SERVICE_PORT=PORT node bench/batch.mjs PROGRAM [photos|letters|scan ...]
//   PROGRAM: a build with VANTRELL_AUTOMATION=ON and VANTRELL_SERVICE_BASE_URL=http://localhost:PORT
//   Names after PROGRAM run those batches only. While working on it, VANTRELL_BATCH_SCALE=0.1
//   shrinks the file counts and VANTRELL_BATCH_PAIRS=2 the pairs; figures are then not comparable.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { statSync, writeFileSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { watchPage } from './batch_watch.mjs';
import {
  memory,
  MIB,
  pinSides,
  programProcesses,
  resetPeak,
  settledResident,
  takeProgramArgument,
  uploadWithCurl,
} from './measure.mjs';

takeProgramArgument('batch.mjs PROGRAM [batch ...]');
const { PROGRAM, SERVICE_PORT, launch } = await import('../e2e/harness.mjs');
const { launchService } = await import('../service/src/launch.js');
const {
  TAB_CONTENT,
  checkStored,
  clearCompleted,
  serviceFiles,
  serviceTime,
  signedIn,
  uploadThroughTab,
  writeLetters,
  writePhotos,
} = await import('./batches.mjs');

const SCALE = Number(process.env.VANTRELL_BATCH_SCALE ?? 1);
const PAIRS = Number(process.env.VANTRELL_BATCH_PAIRS ?? 5);
// The points of a run, as shares of its files sent, at which the tabs are switched.
const SWITCH_POINTS = [0.25, 0.5, 0.75];
const GOALS = { frameGap: 100, tabSwitch: 150, runsOverOne: 60 * MIB };

const scaled = (count) => Math.max(1, Math.round(count * SCALE));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const ms = (x) => `${x.toFixed(0)} ms`;
const ms1 = (x) => `${x.toFixed(1)} ms`;
const mib = (bytes) => `${(bytes / MIB).toFixed(1)} MiB`;
const growth = (bytes) => `${bytes < 0 ? '−' : '+'}${mib(Math.abs(bytes))}`;
const line = (label, value) => console.log(`  ${`${label} `.padEnd(50, '.')} ${value}`);
const spread = (xs, show) => `min ${show(Math.min(...xs))}, median ${show(median(xs))}`;

// A binary STL of 25 MiB, the largest file the service takes: its header, then random triangles.
async function writeScan(folder) {
  const file = path.join(folder, 'full-arch.stl');
  const bytes = randomBytes(25 * MIB);
  bytes.fill(0x20, 0, 80).write('Vantrell benchmark scan');
  bytes.writeUInt32LE(Math.floor((bytes.length - 84) / 50), 80);
  await mkdir(folder, { recursive: true });
  writeFileSync(file, bytes);
  return { drop: [file], files: [file] };
}

const BATCHES = [
  {
    name: 'photos',
    title: (n) => `${n} photos of 0.5–4 MiB in nested folders, the top folder dragged`,
    ownGoal: 10,
    write: (folder) => writePhotos(folder, scaled(200)),
    images: true,
  },
  {
    name: 'letters',
    title: (n) => `${n} files of 4 KiB (PDF) in one folder, the folder dragged`,
    ownGoal: 5,
    write: (folder) => writeLetters(folder, scaled(1000)),
  },
  {
    name: 'scan',
    title: () => 'one file of 25 MiB (STL), dragged',
    write: (folder) => writeScan(folder),
  },
];

async function runBatch(batch, work) {
  const service = await launchService({
    port: SERVICE_PORT,
    env: { VANTRELL_PUBLIC_URL: `http://localhost:${SERVICE_PORT}` },
  });
  const sides = pinSides(service.pid);
  let run;
  try {
    run = await launch();
    const token = await signedIn(run);
    const headerFile = path.join(work, 'authorization');
    writeFileSync(headerFile, `Authorization: Bearer ${token}\n`, { mode: 0o600 });
    const files = serviceFiles(service.url, token);
    const pids = programProcesses(run.env.HOME, PROGRAM);
    const page = await watchPage(run.browser, TAB_CONTENT);
    // The main screen's start-up work (the restore, the recent files) is left to finish.
    const before = { web: await settledResident(pids.web), host: memory(pids.host).resident };
    const settled = [];
    const peak = { host: 0, web: 0 };
    const program = [];
    const curl = [];
    // The service's own time over each side's uploads, in the order of the runs.
    const serviceMs = { program: [], curl: [] };
    let patientId;
    let mediaTypes;
    for (let pair = 1; pair <= PAIRS; pair += 1) {
      let total = await files.total();
      resetPeak(pids.host);
      resetPeak(pids.web);
      let spent = await serviceTime(service);
      program.push(await uploadThroughTab(run, page, batch, { switchPoints: SWITCH_POINTS }));
      serviceMs.program.push((await serviceTime(service)) - spent);
      peak.host = Math.max(peak.host, memory(pids.host).peak);
      peak.web = Math.max(peak.web, memory(pids.web).peak);
      const stored = await checkStored(files, batch, total, 'a run of the program');
      // curl sends what the program sent: the same patient, each file with its media type.
      patientId ??= stored[0].patientId;
      mediaTypes ??= new Map(stored.map((r) => [r.name, r.mimeType]));
      await clearCompleted(run.browser);
      if (pair === 1 || pair === PAIRS) {
        settled[pair] = { web: await settledResident(pids.web), host: memory(pids.host).resident };
      }

      total = await files.total();
      spent = await serviceTime(service);
      const times = await uploadWithCurl({
        url: `${service.url}/api/files/upload`,
        headerFile,
        files: batch.files,
        patientId,
        mediaTypeOf: (file) => mediaTypes.get(path.basename(file)),
      });
      curl.push(times.reduce((a, b) => a + b, 0));
      serviceMs.curl.push((await serviceTime(service)) - spent);
      await checkStored(files, batch, total, 'a run of curl');
    }
    return { sides, program, curl, service: serviceMs, memory: { before, peak, settled } };
  } finally {
    await run?.close();
    await service.stop();
  }
}

function printBatch(batch, r) {
  const count = batch.files.length;
  const bytes = [...batch.sizes.values()].reduce((a, b) => a + b, 0);
  const times = r.program.map((p) => p.ms);
  console.log(`${batch.title(count)}, ${mib(bytes)} in all; ${r.curl.length} pairs, A B A B`);
  line('cores', r.sides);
  line('the program: Enter → last row done', spread(times, seconds));
  line('curl, the same uploads in one process', spread(r.curl, seconds));
  const ratio = median(times) / median(r.curl);
  line('program / curl, medians', `${ratio.toFixed(2)}x`);
  // A run's wall time less the service's own time over its uploads, a file: what the client
  // itself spends, which the service's speed does not move as it moves the ratio.
  const own = (walls, serviceTimes) => walls.map((wall, i) => (wall - serviceTimes[i]) / count);
  const ownProgram = own(times, r.service.program);
  const ownCurl = own(r.curl, r.service.curl);
  line(
    "the service's own time a file, medians: program's / curl's",
    `${ms(median(r.service.program) / count)} / ${ms(median(r.service.curl) / count)}`,
  );
  line(
    'own time a file, the program',
    `${spread(ownProgram, ms1)}` + (batch.ownGoal ? ` (goal ≤ ${batch.ownGoal} ms)` : ''),
  );
  line('own time a file, curl', spread(ownCurl, ms1));
  line(
    'per file, medians: program / curl',
    `${ms(median(times) / count)} / ${ms(median(r.curl) / count)}`,
  );
  line(
    'Enter → first upload sent',
    spread(
      r.program.map((p) => p.toFirstSent),
      ms,
    ),
  );
  line(
    'the last answer read → the frame that shows it',
    spread(
      r.program.map((p) => p.ms - p.toLastAnswer),
      ms,
    ),
  );
  const waiting = median(r.program.map((p) => p.inRequests / p.ms));
  const between = median(r.program.map((p) => (p.ms - p.inRequests) / count));
  line(
    'the page waiting on its uploads',
    `${(waiting * 100).toFixed(0)}% of a run; the rest ${ms(between)} a file`,
  );
  const kinds = [...new Set(r.program.flatMap((p) => Object.keys(p.requests)))]
    .filter((kind) => kind !== 'upload')
    .map((kind) => `${median(r.program.map((p) => p.requests[kind] ?? 0))} ${kind}`);
  line('other requests in a run (medians)', kinds.join(', ') || 'none');
  const gaps = r.program.map((p) => p.longestFrameGap);
  line(
    'longest gap between frames in a run',
    `max ${ms(Math.max(...gaps))}, median ${ms(median(gaps))} (goal ≤ ${GOALS.frameGap} ms)`,
  );
  for (const tab of Object.keys(TAB_CONTENT)) {
    const samples = r.program.flatMap((p) => p.switches.filter((s) => s.tab === tab));
    if (samples.length === 0) continue;
    const xs = samples.map((s) => s.ms);
    const queued = Math.max(...samples.map((s) => s.queued));
    line(
      `click on ${tab} → its content painted`,
      `max ${ms(Math.max(...xs))}, median ${ms(median(xs))} of ${xs.length} ` +
        `(goal ≤ ${GOALS.tabSwitch} ms; the press waited up to ${ms(queued)})`,
    );
  }
  const { before, peak, settled } = r.memory;
  const last = settled.length - 1;
  for (const [part, name] of [
    ['web', 'web process'],
    ['host', 'host'],
  ]) {
    const after = (runs) => settled[runs][part] - before[part];
    line(
      `${name}: before / highest peak`,
      `${mib(before[part])} / ${growth(peak[part] - before[part])}`,
    );
    line(
      `${name}: settled after 1 run / after ${last}`,
      `${growth(after(1))} / ${growth(after(last))}; ${last} runs over 1: ` +
        `${growth(after(last) - after(1))} (goal ≤ ${mib(GOALS.runsOverOne)})`,
    );
  }
  line(
    'each pair, program / curl',
    r.program
      .map((p, i) => `${(p.ms / 1000).toFixed(2)}/${(r.curl[i] / 1000).toFixed(2)}`)
      .join(' ') + ' s',
  );
}

const chosen = process.argv.slice(3);
const batches = BATCHES.filter((b) => chosen.length === 0 || chosen.includes(b.name));
const loadBefore = loadavg()[0];
const tree = execFileSync('git', ['describe', '--always', '--dirty'], { encoding: 'utf8' }).trim();
console.log(
  `Batch uploads dragged onto the Upload tab, against curl; source tree at ${tree}, ` +
    `${cpus().length} cores, machine load (1-minute average) ${loadBefore.toFixed(1)} at the start`,
);
const work = await mkdtemp(path.join(tmpdir(), 'vantrell-bench-batch-'));
try {
  for (const batch of batches) {
    const started = Date.now();
    const { drop, files } = await batch.write(path.join(work, batch.name));
    const ready = {
      ...batch,
      drop,
      files,
      sizes: new Map(files.map((f) => [path.basename(f), statSync(f).size])),
    };
    printBatch(ready, await runBatch(ready, work));
    line(
      'the batch took, writing its files included',
      `${((Date.now() - started) / 60000).toFixed(1)} min`,
    );
  }
  console.log(
    `  Xvfb, software rendering; machine load (1-minute average) ${loadBefore.toFixed(1)} before, ` +
      `${loadavg()[0].toFixed(1)} after: other work on the machine lengthens every time.`,
  );
} finally {
  await rm(work, { recursive: true, force: true });
}
