// Upload benchmark: a 25 MiB body from the interface through the host's HTTP bridge to a loopback
// server, against curl sending the same bytes to the same server, and against the floor of the
// web view handing the same bytes to the host and nothing more. Prints medians of 5 runs and the
// host's peak resident memory above idle during the bridge uploads. Then files dropped on the
// window (through the X server, as a file manager drops them) uploaded in a form two ways, side
// by side: their bytes through the page (today's path for a file the host does not know), and as
// references the host sends from the disk; for one 25 MiB file and for 20 files of 1 MiB.
//
// usage: node bench/upload.mjs PROGRAM   (a build with VANTRELL_AUTOMATION=ON)
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { promisify } from 'node:util';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

if (process.argv[2]) process.env.VANTRELL_PROGRAM = path.resolve(process.argv[2]);
const { launch } = await import('../e2e/harness.mjs');

const SIZE = 25 * 1024 * 1024;
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;
const mib = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MiB`;

const server = createServer((req, res) => {
  let received = 0;
  req.on('data', (c) => (received += c.length));
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ received }));
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://localhost:${server.address().port}/upload`;

const file = path.join(tmpdir(), 'vantrell-bench-25mib.bin');
const body = Buffer.alloc(SIZE);
for (let i = 0; i < SIZE; i += 4096) body[i] = i & 0xff;
writeFileSync(file, body);

const curlTimes = [];
for (let i = 0; i < RUNS; i += 1) {
  // Asynchronously: the server answering curl runs in this very process.
  const { stdout } = await promisify(execFile)('curl', [
    '-s',
    '-o',
    '/dev/null',
    '-w',
    '%{time_total}',
    '-H',
    'Expect:',
    '--data-binary',
    `@${file}`,
    url,
  ]);
  curlTimes.push(Number(stdout) * 1000);
}

const run = await launch();
try {
  const hostPid = Number(
    execFileSync('pgrep', ['-n', '-f', '--', `${process.env.VANTRELL_PROGRAM} --automation`])
      .toString()
      .trim(),
  );
  const status = () => readFileSync(`/proc/${hostPid}/status`, 'utf8');
  const kib = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status())[1]) * 1024;

  const inPage = (target, mode) =>
    run.browser.executeAsync(
      (target, size, mode, done) => {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i += 4096) bytes[i] = i & 0xff;
        const started = performance.now();
        const sending =
          mode === 'floor'
            ? fetch('/bench-floor', { method: 'POST', body: bytes }).then((r) => r.arrayBuffer())
            : window.__vantrell.host.http
                .fetch(target, { method: 'POST', body: bytes })
                .then((r) => r.text());
        sending.then(
          (text) => done({ ms: performance.now() - started, text: mode === 'floor' ? '' : text }),
          (error) => done({ error: String(error) }),
        );
      },
      target,
      SIZE,
      mode,
    );

  const floorTimes = [];
  for (let i = 0; i < RUNS; i += 1) floorTimes.push((await inPage(url, 'floor')).ms);

  const bridgeTimes = [];
  let peakAboveIdle = 0;
  for (let i = 0; i < RUNS; i += 1) {
    const idle = kib('VmRSS');
    writeFileSync(`/proc/${hostPid}/clear_refs`, '5'); // resets the peak resident size
    const result = await inPage(url, 'bridge');
    if (result.error) throw new Error(result.error);
    if (JSON.parse(result.text).received !== SIZE) throw new Error('the server got a short body');
    bridgeTimes.push(result.ms);
    peakAboveIdle = Math.max(peakAboveIdle, kib('VmHWM') - idle);
  }

  const curl = median(curlTimes);
  const bridge = median(bridgeTimes);
  const floor = median(floorTimes);
  console.log(`upload of ${mib(SIZE)}, median of ${RUNS} runs`);
  console.log(`  curl to the loopback server:        ${ms(curl)}`);
  console.log(`  web view hand-over floor:           ${ms(floor)}`);
  console.log(`  through the bridge:                 ${ms(bridge)}`);
  console.log(`  bridge / curl:                      ${(bridge / curl).toFixed(2)}x`);
  console.log(`  bridge - (floor + curl):            ${ms(bridge - floor - curl)}`);
  console.log(
    `  host peak resident above idle:      ${mib(peakAboveIdle)} (${(peakAboveIdle / SIZE).toFixed(2)}x the body)`,
  );

  // Files dropped on the window: the host lists them to the page, which keeps them.
  const dropTool = path.join(path.dirname(process.env.VANTRELL_PROGRAM), 'xdnd-drop');
  await run.browser.execute(() => {
    document.addEventListener('dragover', (event) => event.preventDefault(), true);
    document.addEventListener(
      'drop',
      (event) => {
        event.preventDefault();
        window.__vantrell.host.files.takeDrop().then((files) => (window.__dropped = files));
      },
      true,
    );
  });
  const dropFiles = async (paths) => {
    await run.browser.execute(() => (window.__dropped = null));
    const { x, y } = await run.browser.getWindowRect();
    await promisify(execFile)(dropTool, [String(x + 300), String(y + 300), ...paths], {
      env: run.env,
    });
    await run.browser.waitUntil(() => run.browser.execute(() => window.__dropped !== null));
  };
  // Uploads the dropped files one after another, each in a form, and answers the time per file.
  // By reference, a form of the dropped file itself; with bytes, a form of a copy of its bytes
  // read beforehand, which the host does not know, so the bytes pass through the page as they do
  // for any file the host cannot name.
  const uploadDropped = (mode) =>
    run.browser.executeAsync(
      async (target, mode, done) => {
        try {
          const { http } = window.__vantrell.host;
          const { files: handed } = window.__vantrell.host;
          // A copy the host cannot match (another time) makes the form go as bytes.
          const copy = async (f) =>
            new File([await (await handed.readable(f)).arrayBuffer()], f.name, {
              type: f.type,
              lastModified: 0,
            });
          const files =
            mode === 'reference' ? window.__dropped : await Promise.all(window.__dropped.map(copy));
          const started = performance.now();
          for (const file of files) {
            const form = new FormData();
            form.append('file', file, file.name);
            const answer = JSON.parse(
              await (await http.fetch(target, { method: 'POST', body: form })).text(),
            );
            if (answer.received < file.size) throw new Error('the server got a short body');
          }
          done({ ms: (performance.now() - started) / files.length });
        } catch (error) {
          done({ error: String(error) });
        }
      },
      url,
      mode,
    );
  const curlEach = async (paths) => {
    const started = performance.now();
    for (const file of paths) {
      await promisify(execFile)('curl', [
        '-s',
        '-o',
        '/dev/null',
        '-H',
        'Expect:',
        '-F',
        `file=@${file}`,
        url,
      ]);
    }
    return (performance.now() - started) / paths.length;
  };

  const folder = path.join(tmpdir(), 'vantrell-bench-drops');
  mkdirSync(folder, { recursive: true });
  const small = [];
  for (let i = 0; i < 20; i += 1) {
    const one = path.join(folder, `part-${String(i).padStart(2, '0')}.bin`);
    writeFileSync(one, body.subarray(0, 1024 * 1024));
    small.push(one);
  }
  console.log('files dropped on the window, uploaded in a form (median of 3 runs, per file)');
  for (const [label, paths, size] of [
    ['1 × 25 MiB', [file], SIZE],
    ['20 × 1 MiB', small, 1024 * 1024],
  ]) {
    await dropFiles(paths);
    const row = { curl: [], bytes: [], reference: [] };
    let referencePeak = 0;
    for (let i = 0; i < 3; i += 1) {
      row.curl.push(await curlEach(paths));
      const bytes = await uploadDropped('bytes');
      if (bytes.error) throw new Error(bytes.error);
      row.bytes.push(bytes.ms);
      const idle = kib('VmRSS');
      writeFileSync(`/proc/${hostPid}/clear_refs`, '5');
      const reference = await uploadDropped('reference');
      if (reference.error) throw new Error(reference.error);
      row.reference.push(reference.ms);
      referencePeak = Math.max(referencePeak, kib('VmHWM') - idle);
    }
    const [c, b, r] = [median(row.curl), median(row.bytes), median(row.reference)];
    console.log(
      `  ${label}: curl ${ms(c)}, bridge with bytes ${ms(b)} (${(b / c).toFixed(2)}x),` +
        ` bridge with a file reference ${ms(r)} (${(r / c).toFixed(2)}x)`,
    );
    console.log(
      `    host peak resident above idle, by reference: ${mib(referencePeak)}` +
        ` (${(referencePeak / size).toFixed(2)}x one file)`,
    );
  }
} finally {
  await run.close();
  server.close();
}
