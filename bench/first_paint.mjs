// Start → first paint benchmark: how long the program shows nothing after it is started, with the
// desktop keyring unlocked and locked, against a bare WebKitGTK window showing one heading. The
// probe (bench/first_paint/probe.cpp) starts each one under Xvfb and times the first frame in which
// its window holds drawn content. Prints medians of alternating runs.
//
// Every run gets a new home, a private D-Bus session and, for the program, its own keyring, so no
// run can warm a cache for the next or reach a real user's secrets. The program's runs are later
// starts: its home is a copy of one in which it has run once and put its key in the keyring, as on
// any day after the first. One more row times the very first start, in an empty home. The kinds
// take turns run by run, each round starting with the next kind, so a slow spell of the machine
// falls on all of them.
//
// usage: node bench/first_paint.mjs PROGRAM TOOLS_DIR [--frames DIR]
//   TOOLS_DIR holds first-paint-probe and bare-webkit-window (build-bench/first-paint).
//   --frames DIR: before timing, one run of each kind writes the frames the probe saw up to first
//   paint into DIR/<kind>/, to check what it detects.
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { cp, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startDisplay } from '../e2e/processes.mjs';

const RUNS = 7;
const KEYRING_PASSWORD = 'test';
const KEY_WAIT_S = 15;
const LOGIN = '/org/freedesktop/secrets/collection/login';

const [programArg, toolsArg, ...rest] = process.argv.slice(2);
if (!programArg || !toolsArg) {
  console.error('usage: node bench/first_paint.mjs PROGRAM TOOLS_DIR [--frames DIR]');
  process.exit(1);
}
const program = path.resolve(programArg);
const probe = path.resolve(toolsArg, 'first-paint-probe');
const bareWindow = path.resolve(toolsArg, 'bare-webkit-window');
const framesDir = rest[0] === '--frames' && rest[1] ? path.resolve(rest[1]) : null;
for (const file of [program, probe, bareWindow]) {
  if (!existsSync(file)) throw new Error(`${file} does not exist`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Shell steps run inside the private session before the measured command, which follows as "$@".
const unlockKeyring = `printf ${KEYRING_PASSWORD} | gnome-keyring-daemon --unlock --components=secrets >/dev/null`;
const secrets = (object, method, ...args) =>
  `gdbus call --session -d org.freedesktop.secrets -o ${object} -m ${method} ${args.join(' ')}`;
// Locks the login collection as the desktop does when the session locks, and makes sure it took.
const lockKeyring = [
  `${secrets('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock', `"['${LOGIN}']"`)} >/dev/null`,
  `${secrets(LOGIN, 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Collection', 'Locked')} | grep -q true`,
].join(' && ');

// The bare window runs in a private session too, without a keyring: GTK reaches for the session
// bus at start (accessibility), and with none it would autolaunch one of its own.
const KINDS = [
  { label: 'bare WebKitGTK window', command: bareWindow, setup: [], home: 'new' },
  { label: 'program, keyring unlocked', command: program, setup: [unlockKeyring], home: 'used' },
  {
    label: 'program, keyring locked',
    command: program,
    setup: [unlockKeyring, lockKeyring],
    home: 'used',
  },
  {
    label: 'program, first start (new home)',
    command: program,
    setup: [unlockKeyring],
    home: 'new',
  },
];

// A home, its application-data folders and a runtime folder, under a clean environment.
async function makeRun(seedHome) {
  const root = await mkdtemp(path.join(tmpdir(), 'vantrell-first-paint-'));
  const home = path.join(root, 'home');
  if (seedHome) await cp(seedHome, home, { recursive: true });
  await mkdir(home, { recursive: true });
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
    DISPLAY: display.display,
    LANG: 'C.UTF-8',
    LIBGL_ALWAYS_SOFTWARE: '1', // Xvfb has no GPU
  };
  await mkdir(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return { root, home, env, remove: () => rm(root, { recursive: true, force: true }) };
}

// Runs a shell script in a D-Bus session of its own, with `args` as "$@"; resolves with its output.
function inSession(env, script, args) {
  return new Promise((resolve, reject) => {
    const child = spawn('dbus-run-session', ['--', 'sh', '-c', script, 'sh', ...args], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (d) => stdout.push(d));
    child.stderr.on('data', (d) => stderr.push(d));
    child.on('error', reject);
    child.on('close', (code) => {
      // Whatever of the session outlived it (the bus's helpers) goes with it.
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // the group is already gone
      }
      resolve({
        code,
        stdout: Buffer.concat(stdout).toString(),
        stderr: Buffer.concat(stderr).toString(),
      });
    });
  });
}

// A home in which the program has run once. It keeps its key in the keyring from the first start,
// which may come after its first paint, so the run lasts until the key is there (or KEY_WAIT_S has
// passed: a program that stores nothing at start still gets its later starts timed).
async function seedHome() {
  const run = await makeRun(null);
  const waitForKey = [
    '"$@" & program=$!',
    'tries=0',
    `until ${secrets(LOGIN, 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Collection', 'Items')} | grep -q "${LOGIN}/"; do ` +
      `tries=$((tries + 1)); [ $tries -ge ${KEY_WAIT_S * 10} ] && break; sleep 0.1; done`,
    'kill $program; wait $program',
    `[ $tries -lt ${KEY_WAIT_S * 10} ] && echo stored`,
  ].join('; ');
  const { code, stdout, stderr } = await inSession(
    run.env,
    `${unlockKeyring} && { ${waitForKey}; true; }`,
    [program],
  );
  if (code !== 0) {
    await run.remove();
    throw new Error(`no keyring for the program's first start (exit status ${code})\n${stderr}`);
  }
  return { ...run, storedKey: /^stored$/m.test(stdout) };
}

async function firstPaint(kind, seed, frames) {
  const run = await makeRun(kind.home === 'used' ? seed.home : null);
  try {
    const probeArgs = frames ? ['--frames', frames] : [];
    if (frames) await mkdir(frames, { recursive: true });
    const script = [...kind.setup, 'exec "$@"'].join(' && ');
    const { code, stdout, stderr } = await inSession(run.env, script, [
      probe,
      ...probeArgs,
      kind.command,
    ]);
    // The session's helpers print on the same standard output as the probe.
    const found = /^first paint after ([\d.]+) ms$/m.exec(stdout);
    if (code !== 0 || !found) {
      throw new Error(`${kind.label}: the probe failed (exit status ${code})\n${stdout}${stderr}`);
    }
    return Number(found[1]);
  } finally {
    await run.remove();
  }
}

const display = await startDisplay();
const loadBefore = loadavg()[0];
let seed;
try {
  seed = await seedHome();
  if (framesDir) {
    for (const [i, kind] of KINDS.entries()) {
      await firstPaint(
        kind,
        seed,
        path.join(framesDir, `${i + 1}-${kind.label.replace(/\W+/g, '-').replace(/-$/, '')}`),
      );
    }
    console.log(`frames up to first paint written to ${framesDir}`);
  }
  const times = KINDS.map(() => []);
  for (let i = 0; i < RUNS; i += 1) {
    for (let j = 0; j < KINDS.length; j += 1) {
      const k = (i + j) % KINDS.length;
      times[k].push(await firstPaint(KINDS[k], seed, null));
    }
  }

  const { stdout: commit } = await promisify(execFile)('git', [
    'describe',
    '--always',
    '--dirty',
  ]).catch(() => ({ stdout: 'unknown' }));
  console.log(
    `start → first paint, median of ${RUNS} alternating runs (min–max), source tree at ${commit.trim()}`,
  );
  for (const [k, kind] of KINDS.entries()) {
    const xs = times[k];
    const figure = `${median(xs).toFixed(0)} ms`.padStart(8);
    const spread = `(${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
    console.log(`  ${`${kind.label} `.padEnd(36, '.')} ${figure} ${spread}`);
  }
  console.log(
    '  Each run starts in a new home and D-Bus session; the program, except on its first start,\n' +
      (seed.storedKey
        ? '  in a copy of a home where it has run once and stored its key in the keyring.'
        : `  in a copy of a home where it has run once (it stored nothing in the keyring within ${KEY_WAIT_S} s).`),
  );
  console.log(
    `  Xvfb, software rendering; machine load (1-minute average) ${loadBefore.toFixed(1)} before, ` +
      `${loadavg()[0].toFixed(1)} after: other work on the machine lengthens every row.`,
  );
} finally {
  await seed?.remove();
  await display.stop();
}
