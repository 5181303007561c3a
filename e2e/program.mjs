// One run of the real program under Xvfb, driven by WebKitWebDriver, with a home and
// application-data folders of its own: started, watched step by step while it starts, and
// handed to the test as a webdriverio session.
import { execFile, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';
import {
  describeProcess,
  mainThreadStack,
  hasExited,
  listeningPorts,
  pidsOf,
  started,
  startDisplay,
  stop,
} from './processes.mjs';

export const PROGRAM = process.env.VANTRELL_PROGRAM ?? path.resolve('build-test/vantrell-uploader');
export const SCREENSHOTS = path.resolve('e2e/screenshots');

async function waitFor(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// How long one start of the program may take, from a new display to a session on the program,
// before the test is told at which step it stopped. A start takes about 2 s on a quiet machine
// and up to about 10 s on a loaded one.
const START_LIMIT_MS = 30000;

// A start that stopped on the way: on a loaded machine the display, the driver or the program may
// miss the time limit once. A failed start is tried once more, and the first failure is printed
// whole so it stays on record; a program that cannot start fails both.
class StartFailed extends Error {}

// The steps of one start with the time each was done, for the message of a start that failed.
function startSteps() {
  const begun = Date.now();
  const done = [];
  return {
    done(what) {
      done.push(`${what} +${((Date.now() - begun) / 1000).toFixed(1)} s`);
    },
    remainingMs: () => START_LIMIT_MS - (Date.now() - begun),
    toString: () => done.join(', ') || 'none',
  };
}

// WebKitWebDriver listens on a port it is given; given 0, the system chooses one that is free,
// which is then read from the driver's own sockets. (A port found free here and handed to it
// could be taken by anything on the machine before the driver binds it.)
async function driverPort(driver, home, steps) {
  for (;;) {
    if (hasExited(driver)) throw new StartFailed('WebKitWebDriver ended before it listened');
    for (const pid of pidsOf('WebKitWebDriver', home)) {
      for (const port of listeningPorts(pid)) {
        const ready = await fetch(`http://127.0.0.1:${port}/status`).then(
          (r) => r.ok,
          () => false,
        );
        if (ready) return port;
      }
    }
    if (steps.remainingMs() < 0) throw new StartFailed('WebKitWebDriver did not answer on a port');
    await sleep(50);
  }
}

// Asks WebKitWebDriver for a session (through `open`) and watches the program it starts for it.
// WebKitWebDriver answers only once the program's automation has connected back to it: a program
// that ends before then leaves the request unanswered for good, so its end is reported here at
// once, and a program that lives but never connects is described when the time is up.
// `earlier` are the program's processes from before, still ending.
async function sessionOnProgram(open, { home, driver, steps, earlier = [] }) {
  const name = path.basename(PROGRAM);
  let outcome = null;
  const opening = open().then(
    (value) => (outcome = { value }),
    (error) => (outcome = { error }),
  );
  let seen = null;
  for (;;) {
    if (outcome) {
      if (outcome.error) {
        throw new StartFailed(`WebKitWebDriver refused the session: ${outcome.error.message}`);
      }
      return outcome.value;
    }
    const pids = pidsOf(name, home).filter((pid) => !earlier.includes(pid));
    if (seen === null && pids.length > 0) {
      seen = pids[0];
      steps.done(`program started (pid ${seen})`);
    }
    if (hasExited(driver)) {
      throw new StartFailed('WebKitWebDriver ended during the session request');
    }
    if (seen !== null && !pids.includes(seen)) {
      // The request may have been answered just before the end; only then is it no failure.
      await Promise.race([opening, sleep(200)]);
      if (outcome?.value) return outcome.value;
      throw new StartFailed(`the program (pid ${seen}) ended before its automation connected`);
    }
    if (steps.remainingMs() < 0) {
      throw new StartFailed(
        seen === null
          ? 'no program process was seen: WebKitWebDriver did not start it, or it ended at once'
          : `the program runs but its automation never connected: ${describeProcess(seen)}\n` +
              mainThreadStack(seen),
      );
    }
    await sleep(100);
  }
}

// Everything one program run needs: a display, its own folders, WebKitWebDriver and a session.
export async function launch(options = {}) {
  try {
    return await launchOnce(options);
  } catch (error) {
    if (!(error.cause instanceof StartFailed)) throw error;
    console.error(`# The start failed; starting once more. The failure:\n${error.message}`);
    return launchOnce(options);
  }
}

async function launchOnce({ extraEnv = {}, keyring = true } = {}) {
  const steps = startSteps();
  const root = await mkdtemp(path.join(tmpdir(), 'vantrell-e2e-'));
  const home = path.join(root, 'home');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
    LANG: 'C.UTF-8',
    // Software rendering: Xvfb has no GPU. Compositing stays on: without it, WebKitGTK answers a
    // screenshot only after the page next repaints, which a still page never does.
    LIBGL_ALWAYS_SOFTWARE: '1',
    ...extraEnv,
  };
  for (const [name, value] of Object.entries(env)) if (value === null) delete env[name];
  await mkdir(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  await mkdir(home, { recursive: true });

  let display = null;
  let driver = null;
  const cleanup = async () => {
    await stop(driver, { group: true });
    await display?.stop();
    await rm(root, { recursive: true, force: true });
  };
  try {
    display = await startDisplay({ timeoutMs: steps.remainingMs() }).catch((error) => {
      throw new StartFailed(error.message);
    });
    env.DISPLAY = display.display;
    steps.done(`Xvfb on ${display.display}`);

    // A private D-Bus session with an unlocked keyring of its own: the program's vault never
    // reaches a real user's secrets. The password is the exact bytes on standard input.
    const webDriver = 'exec WebKitWebDriver --port=0 --host=127.0.0.1';
    driver = started(
      keyring
        ? spawn(
            'dbus-run-session',
            [
              '--',
              'sh',
              '-c',
              `echo "$DBUS_SESSION_BUS_ADDRESS" > ${root}/bus && ` +
                `printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && ${webDriver}`,
            ],
            { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
          )
        : spawn('sh', ['-c', webDriver], {
            env,
            stdio: ['ignore', 'pipe', 'pipe'],
            detached: true,
          }),
      'WebKitWebDriver',
    );
    const port = await driverPort(driver, home, steps);
    steps.done(`WebKitWebDriver on port ${port}`);

    const capabilities = {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation'] },
    };
    const browser = await sessionOnProgram(
      () =>
        remote({
          hostname: '127.0.0.1',
          port,
          path: '/',
          logLevel: 'error',
          connectionRetryCount: 0,
          capabilities,
        }),
      { home, driver, steps },
    );
    steps.done('session');
    const documentShown = () =>
      waitFor(
        () => browser.execute(() => document.readyState === 'complete').catch(() => false),
        'the interface document',
      );
    const run = {
      browser,
      env,
      root,
      // Where the program keeps its files in this run's home.
      paths: {
        settings: path.join(env.XDG_CONFIG_HOME, 'co.vantrell.uploader', 'settings.json'),
        cookies: path.join(env.XDG_DATA_HOME, 'co.vantrell.uploader', '.cookies'),
      },
      // The process id of this run's program.
      pid: () => programPid(home),
      // The resident memory of this run's program, in bytes, from the kernel's own count.
      residentBytes() {
        const pid = programPid(home);
        const status = readFileSync(`/proc/${pid}/status`, 'utf8');
        return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]) * 1024;
      },
      // The most the program has held resident since the last resetPeak().
      peakResidentBytes() {
        const status = readFileSync(`/proc/${programPid(home)}/status`, 'utf8');
        return Number(/^VmHWM:\s+(\d+) kB$/m.exec(status)[1]) * 1024;
      },
      resetPeak() {
        writeFileSync(`/proc/${programPid(home)}/clear_refs`, '5');
      },
      // Locks the keyring's login collection, as the desktop does when the session locks.
      async lockKeyring() {
        const bus = readFileSync(path.join(root, 'bus'), 'utf8').trim();
        await promisify(execFile)(
          'gdbus',
          [
            'call',
            '--session',
            '-d',
            'org.freedesktop.secrets',
            '-o',
            '/org/freedesktop/secrets',
            '-m',
            'org.freedesktop.Secret.Service.Lock',
            "['/org/freedesktop/secrets/collection/login']",
          ],
          { env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus } },
        );
      },
      // Ends the keyring's daemon at once, as when it crashes under a running session. The
      // session bus may start a new one when the program next asks for a secret (D-Bus
      // activation); that one has not been unlocked with the password.
      killKeyring() {
        const pids = pidsOf('gnome-keyring-daemon', home);
        if (pids.length === 0) throw new Error('no keyring daemon runs for this run');
        for (const pid of pids) process.kill(pid, 'SIGKILL');
        return pids;
      },
      // Closes the program and starts it again with the same home and keyring.
      // A start that fails is tried once more, as in launch(), its program ended first.
      async restart({ waitForDocument = true } = {}) {
        const name = path.basename(PROGRAM);
        const startAgain = async () => {
          const again = startSteps();
          const earlier = pidsOf(name, home);
          try {
            await sessionOnProgram(() => browser.reloadSession(), {
              home,
              driver,
              steps: again,
              earlier,
            });
          } catch (error) {
            if (!(error instanceof StartFailed)) throw error;
            for (const pid of pidsOf(name, home).filter((pid) => !earlier.includes(pid))) {
              process.kill(pid, 'SIGKILL');
            }
            throw new Error(
              `the program did not start again: ${error.message}\nsteps done: ${again}\n${driver.output()}`,
              { cause: error },
            );
          }
        };
        try {
          await startAgain();
        } catch (error) {
          if (!(error.cause instanceof StartFailed)) throw error;
          console.error(`# The start failed; starting once more. The failure:\n${error.message}`);
          await startAgain();
        }
        if (waitForDocument) await documentShown();
      },
      async close() {
        await browser.deleteSession().catch(() => {});
        await cleanup();
      },
      async screenshot(name) {
        await mkdir(SCREENSHOTS, { recursive: true });
        // Two animation frames, so what was just changed has been painted.
        await browser.executeAsync((done) =>
          requestAnimationFrame(() => requestAnimationFrame(() => done())),
        );
        await browser.saveScreenshot(path.join(SCREENSHOTS, `${name}.png`));
      },
    };
    await documentShown();
    steps.done('document shown');
    return run;
  } catch (error) {
    const log = driver?.output() ?? '';
    await cleanup();
    const what = error instanceof StartFailed ? 'the program did not start' : 'the start failed';
    throw new Error(`${what}: ${error.message}\nsteps done: ${steps}\n${log}`, { cause: error });
  }
}

function programPid(home) {
  const [pid] = pidsOf(path.basename(PROGRAM), home);
  if (pid === undefined) throw new Error(`no ${path.basename(PROGRAM)} process runs in ${home}`);
  return pid;
}
