// Upload benchmark: a 25 MiB body from the interface through the host's HTTP bridge to a loopback
// server, against curl sending the same bytes to the same server, and against the floor of the
// web view handing the same bytes to the host and nothing more. Prints medians of 5 runs and the
// host's peak resident memory above idle during the bridge uploads.
//
// usage: node bench/upload.mjs PROGRAM   (a build with VANTRELL_AUTOMATION=ON)
import { execFile, execFileSync } from 'node:child_process';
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
} finally {
  await run.close();
  server.close();
}
