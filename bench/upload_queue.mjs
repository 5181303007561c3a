// Upload queue benchmark: queues of files uploaded through the Upload tab of the real program as a
// user does it (the files set on the tab's file input, the patient chosen in the picker with the
// keyboard, the run sending one file after another through the bridge), against curl sending the
// same multipart uploads one after another to the same server. For 20 × 1 MiB and 5 × 25 MiB it
// prints the time per file of both, the same uploads through the page's service client without the
// tab (what the view adds), the host's peak resident memory above idle and what the page keeps
// afterwards. A queue of 200 × 256 KiB then shows whether the page lets go of the bodies it sent.
//
// The server: the program talks to one origin, fixed at build time (BENCH_SERVICE_PORT). On that
// port a front (upload_front.mjs) passes sign-in, patients and file lists to the reference service
// but answers the upload endpoint itself, keeping nothing: the reference service stores each
// upload on disk and in its database, which here takes about as long again as curl needs to send
// the body, and would hide what the program itself costs. One row times curl against the
// reference service's own endpoint, to show what that work costs.
//
// The page's memory: WebKitGTK gives a page no heap figures (no performance.memory) and no way to
// force a collection, so two things are measured.
//   - The resident memory of the web process (WebKitWebProcess, the program's child that runs the
//     page: JavaScript heap, array buffers, DOM, rendering), from the kernel: before the queue, its
//     peak during it, and once it has held still after it (the collector and the allocator have
//     then had time to hand freed memory back).
//   - Whether the bodies are still reachable: each body the page writes goes through
//     Blob.prototype.arrayBuffer (the multipart writer), which is wrapped to register every buffer
//     with a FinalizationRegistry. After the run the page allocates garbage, round after round,
//     until collections have taken an object made when the run began and every body, or for a fixed
//     number of rounds; a body not finalised by then is still reachable from the page.
//   The 200-file queue runs in a new program, and so do two runs that tell its parts apart: the same
//   queue of 1 KiB files (the rows and requests without the bodies) and the same 256 KiB uploads
//   through the service client with no view (the bodies without the rows). The web process's
//   figures differ by some tens of MiB from one run to the next.
//
// usage: VANTRELL_E2E_SERVICE_PORT=PORT node bench/upload_queue.mjs PROGRAM
//   PROGRAM: a build with VANTRELL_AUTOMATION=ON and VANTRELL_SERVICE_BASE_URL=http://localhost:PORT
import { writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import {
  memory,
  MIB,
  programProcesses,
  resetPeak,
  settledResident,
  takeProgramArgument,
  uploadWithCurl,
} from './measure.mjs';
import { startFront, UPLOAD_PATH } from './upload_front.mjs';

takeProgramArgument('upload_queue.mjs PROGRAM');
const { DEMO, PROGRAM, SERVICE_PORT, launch, signInThroughScreen } =
  await import('../e2e/harness.mjs');
const { launchService } = await import('../service/src/launch.js');

const QUEUES = [
  { count: 20, size: MIB },
  { count: 5, size: 25 * MIB },
];
const MANY = { count: 200, size: MIB / 4 };
const MANY_SMALL = { count: 200, size: 1024 };
const RUN_TIMEOUT_MS = 600000;
const COLLECTION_ROUNDS = 8;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const perFile = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const ms = (x) => `${x.toFixed(1)} ms`;
const mib = (bytes) => `${(bytes / MIB).toFixed(1)} MiB`;
const size = (bytes) => (bytes < MIB ? `${bytes / 1024} KiB` : `${bytes / MIB} MiB`);
const growth = (bytes) => `${bytes < 0 ? '−' : '+'}${mib(Math.abs(bytes))}`;
const line = (label, value) => console.log(`  ${`${label} `.padEnd(52, '.')} ${value}`);
const times = (xs) => `${ms(perFile(xs)).padStart(9)}  (median ${ms(median(xs))})`;

// `count` files of `size` bytes, each with bytes of its own.
function writeFiles(folder, { count, size: bytes }) {
  return Array.from({ length: count }, (_, i) => {
    const file = path.join(folder, `queue-${bytes}-${String(i + 1).padStart(3, '0')}.pdf`);
    const body = Buffer.alloc(bytes, i & 0xff);
    body.write(`%PDF-1.4 ${i + 1}\n`);
    writeFileSync(file, body);
    return file;
  });
}

// Counts, in the page, the bodies the multipart writer makes and the ones collected since; see the
// note at the top. `begin` starts a new count with a marker object as old as the run's first body.
async function watchBodies(browser) {
  await browser.execute(() => {
    if (window.__bodies) return;
    // `held` holds the places, in order of writing, of this count's bodies not yet collected.
    const track = { generation: 0, made: 0, held: new Set(), markerCollected: false };
    const bodies = new FinalizationRegistry(({ generation, place }) => {
      if (generation === track.generation) track.held.delete(place);
    });
    const markers = new FinalizationRegistry((generation) => {
      if (generation === track.generation) track.markerCollected = true;
    });
    const arrayBuffer = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = async function wrapped() {
      const buffer = await arrayBuffer.call(this);
      track.made += 1;
      track.held.add(track.made);
      bodies.register(buffer, { generation: track.generation, place: track.made });
      return buffer;
    };
    track.begin = () => {
      Object.assign(track, { generation: track.generation + 1, made: 0, held: new Set() });
      track.markerCollected = false;
      markers.register(new ArrayBuffer(1024), track.generation);
    };
    window.__bodies = { track, registries: [bodies, markers] };
  });
  return {
    begin: () => browser.execute(() => window.__bodies.track.begin()),
    // Allocates garbage until a collection has taken the marker and every body, or for
    // COLLECTION_ROUNDS rounds: a body the page still reaches survives them all, one that merely
    // waits for a later collection does not.
    held: async () => {
      for (let round = 1; ; round += 1) {
        const state = await browser.executeAsync((done) => {
          const garbage = [];
          for (let i = 0; i < 64; i += 1) garbage.push(new ArrayBuffer(1024 * 1024));
          for (let i = 0; i < 200000; i += 1) garbage.push({ i });
          garbage.length = 0;
          // Finalisers run in a task of their own after the collection.
          setTimeout(() => {
            const { made, held, markerCollected } = window.__bodies.track;
            done({ made, held: [...held].sort((a, b) => a - b), markerCollected });
          }, 500);
        });
        if ((state.markerCollected && state.held.length === 0) || round === COLLECTION_ROUNDS) {
          return state;
        }
      }
    },
  };
}

// One run of the Upload tab over `files`. The clock starts at the Enter that chooses the patient;
// each file's time ends when the upload store marks it uploaded (the queue draws only the rows
// near its view, so a long queue's rows cannot be read from the document). Both are seen inside
// the page.
async function uploadThroughTab(browser, files) {
  await browser.execute(() =>
    [...document.querySelectorAll('.upload-queue button')]
      .find((b) => b.textContent.includes('Clear completed'))
      ?.click(),
  );
  await browser.waitUntil(
    () => browser.execute(() => !document.querySelector('.upload-queue .queue-row')),
    { timeout: 10000, timeoutMsg: 'the previous queue was not cleared' },
  );
  await browser.execute((count) => {
    const run = { start: null, ends: [], failures: [] };
    window.__queueRun = run;
    const onKey = (event) => {
      if (event.key === 'Enter' && event.target.closest?.('[role="dialog"]')) {
        run.start ??= performance.now();
      }
    };
    const store = window.__vantrell.uploadStore;
    const unsubscribe = store.subscribe(() => {
      const { queue } = store.getState();
      // The run sends in order, so the items end in order.
      for (let i = run.ends.length; i < queue.length; i += 1) {
        const { status, error } = queue[i];
        if (status !== 'completed' && status !== 'error') break;
        if (status === 'error') run.failures.push(error);
        run.ends.push(performance.now());
      }
      if (run.ends.length === count) {
        unsubscribe();
        document.removeEventListener('keydown', onKey, true);
      }
    });
    document.addEventListener('keydown', onKey, true);
  }, files.length);

  await (await browser.$('input[data-testid="upload-file-input"]')).addValue(files.join('\n'));
  // Whichever patient the picker offers first; the name is never read.
  await browser.waitUntil(
    () =>
      browser.execute(
        () =>
          document.activeElement?.matches('[role="dialog"] input') &&
          Boolean(document.querySelector('[role="dialog"] [aria-selected="true"]')),
      ),
    { timeout: 20000, timeoutMsg: 'the patient picker offered no patient' },
  );
  await browser.keys(['Enter']);
  await browser.waitUntil(
    () => browser.execute((count) => window.__queueRun.ends.length === count, files.length),
    { timeout: RUN_TIMEOUT_MS, interval: 250, timeoutMsg: 'the upload run did not finish' },
  );
  const { start, ends, failures } = await browser.execute(() => window.__queueRun);
  if (failures.length > 0) throw new Error(`an upload failed in the tab: ${failures[0]}`);
  return ends.map((end, i) => end - (i === 0 ? start : ends[i - 1]));
}

// Uploads of `bytes` each, named `names`, through the page's service client alone: the bridge and
// the multipart writer without the tab. The bodies are made in the page, outside the clock.
async function uploadThroughClient(browser, names, bytes, patientId) {
  const spent = await browser.executeAsync(
    (names, bytes, patientId, done) => {
      (async () => {
        const { service } = window.__vantrell;
        const times = [];
        for (const [i, name] of names.entries()) {
          const file = new File([new Uint8Array(bytes).fill(i)], name, { type: 'application/pdf' });
          const started = performance.now();
          await service.uploadFile(file, patientId);
          times.push(performance.now() - started);
        }
        return times;
      })().then(done, (error) => done({ error: String(error) }));
    },
    names,
    bytes,
    patientId,
  );
  if (spent.error) throw new Error(`the service client: ${spent.error}`);
  return spent;
}

// The front must have received the files `names` whole, in order, each as file then patientId.
function checkReceived(received, names, bytes) {
  if (received.map((r) => r.name).join('\n') !== names.join('\n')) {
    throw new Error('the front did not receive the files in order');
  }
  if (received.some((r) => r.size !== bytes || r.parts.join() !== 'file,patientId')) {
    throw new Error('the front received a short body or its parts out of order');
  }
}

async function signedInRun() {
  const run = await launch();
  try {
    await run.browser.setTimeout({ script: RUN_TIMEOUT_MS });
    await signInThroughScreen(run.browser, DEMO.email, DEMO.password);
    await run.browser.waitUntil(
      () => run.browser.execute(() => Boolean(document.querySelector('[role="tablist"]'))),
      { timeout: 20000, timeoutMsg: 'the main screen did not appear' },
    );
    const pids = programProcesses(run.env.HOME, PROGRAM);
    // The main screen's start-up work (the restore, the recent files) is left to finish.
    await settledResident(pids.web);
    return { run, pids, bodies: await watchBodies(run.browser) };
  } catch (error) {
    await run.close();
    throw error;
  }
}

// Everything measured around the uploads that `send` makes (it answers each file's time); the
// front must then have received the files `names` of `bytes` each.
async function measure({ pids, bodies }, front, names, bytes, send) {
  front.received.length = 0;
  const idle = { host: memory(pids.host).resident, web: memory(pids.web).resident };
  resetPeak(pids.host);
  resetPeak(pids.web);
  await bodies.begin();
  const spent = await send();
  const peak = { host: memory(pids.host).peak, web: memory(pids.web).peak };
  const settled = { web: await settledResident(pids.web), host: memory(pids.host).resident };
  checkReceived(front.received, names, bytes);
  return { spent, idle, peak, settled, held: await bodies.held() };
}

// Every queue here is of PDF files.
const mediaTypeOf = () => 'application/pdf';
const baseNames = (files) => files.map((file) => path.basename(file));

function printMemory(queue, r) {
  const bodyBytes = queue.count * queue.size;
  line('web process before', mib(r.idle.web));
  line('web process peak above that', growth(r.peak.web - r.idle.web));
  line(
    'web process once settled after',
    `${growth(r.settled.web - r.idle.web)} (the bodies came to ${mib(bodyBytes)})`,
  );
  const { made, held, markerCollected } = r.held;
  const which = held.length > 0 && held.length <= 3 ? ` (number ${held.join(', ')})` : '';
  line(
    'bodies the page still holds after a collection',
    made === queue.count
      ? `${held.length} of ${made}${which}${markerCollected ? '' : ', no full collection seen'}`
      : `not counted: the page wrote ${made} bodies through Blob.arrayBuffer, not ${queue.count}`,
  );
}

const loadBefore = loadavg()[0];
const work = await mkdtemp(path.join(tmpdir(), 'vantrell-bench-queue-'));
const headerFile = path.join(work, 'authorization');
const service = await launchService({
  env: { VANTRELL_PUBLIC_URL: `http://localhost:${SERVICE_PORT}` },
});
let front;
let main;
try {
  front = await startFront(SERVICE_PORT, service.url);
  main = await signedInRun();
  const token = await main.run.browser.execute(() => window.__vantrell.authStore.getState().token);
  writeFileSync(headerFile, `Authorization: Bearer ${token}\n`, { mode: 0o600 });
  const frontUrl = `http://127.0.0.1:${SERVICE_PORT}${UPLOAD_PATH}`;

  console.log('Upload queues through the Upload tab (file input, patient chosen by keyboard)');
  let patientId;
  for (const queue of QUEUES) {
    const files = writeFiles(work, queue);
    const r = await measure(main, front, baseNames(files), queue.size, () =>
      uploadThroughTab(main.run.browser, files),
    );
    ({ patientId } = front.received[0]);
    const curl = await uploadWithCurl({ url: frontUrl, headerFile, files, patientId, mediaTypeOf });
    const clientNames = baseNames(files).map((name) => `client-${name}`);
    const client = await uploadThroughClient(main.run.browser, clientNames, queue.size, patientId);
    const serviceUrl = `${service.url}${UPLOAD_PATH}`;
    const serviceCurl = await uploadWithCurl({
      url: serviceUrl,
      headerFile,
      files,
      patientId,
      mediaTypeOf,
    });

    console.log(`${queue.count} files of ${size(queue.size)}, time per file (total / files)`);
    line('through the Upload tab', times(r.spent));
    line('curl, same files, same server', times(curl));
    line('tab / curl', `${(perFile(r.spent) / perFile(curl)).toFixed(2)}x`);
    line('through the service client alone, no view', times(client));
    line('curl to the reference service (disk, database)', times(serviceCurl));
    const hostPeak = r.peak.host - r.idle.host;
    line(
      'host peak resident above idle',
      `${mib(hostPeak)} (${(hostPeak / queue.size).toFixed(2)}x one body)`,
    );
    line('host resident after the queue, against idle', growth(r.settled.host - r.idle.host));
    printMemory(queue, r);
  }
  await main.run.close();
  main = null;

  // Each in a new program, so that none inherits what another left in the web process: the
  // queue, the same queue of small files (what the rows cost without the bodies), and the same
  // uploads through the service client with no view (what the bodies cost without the rows).
  const inNewProgram = async (names, bytes, send) => {
    const fresh = await signedInRun();
    try {
      return await measure(fresh, front, names, bytes, () => send(fresh.run.browser));
    } finally {
      await fresh.run.close();
    }
  };
  const files = writeFiles(work, MANY);
  const smallFiles = writeFiles(work, MANY_SMALL);
  const clientNames = baseNames(files).map((name) => `client-${name}`);
  const tab = await inNewProgram(baseNames(files), MANY.size, (browser) =>
    uploadThroughTab(browser, files),
  );
  const small = await inNewProgram(baseNames(smallFiles), MANY_SMALL.size, (browser) =>
    uploadThroughTab(browser, smallFiles),
  );
  const client = await inNewProgram(clientNames, MANY.size, (browser) =>
    uploadThroughClient(browser, clientNames, MANY.size, patientId),
  );
  console.log(`${MANY.count} files of ${size(MANY.size)}, each run in a new program`);
  line('time per file through the Upload tab', times(tab.spent));
  printMemory(MANY, tab);
  const settledGrowth = (r) => growth(r.settled.web - r.idle.web);
  line(
    `the same queue of ${size(MANY_SMALL.size)} files: web process settled`,
    settledGrowth(small),
  );
  line('the uploads by the service client alone, no view', settledGrowth(client));
  line(
    '  and the bodies it still holds after a collection',
    `${client.held.held.length} of ${client.held.made}`,
  );
  console.log(
    `  Xvfb, software rendering; machine load (1-minute average) ${loadBefore.toFixed(1)} before, ` +
      `${loadavg()[0].toFixed(1)} after: other work on the machine lengthens every time.`,
  );
} finally {
  await main?.run.close();
  await front?.stop();
  await service.stop();
  await rm(work, { recursive: true, force: true });
}
