// Starts the real program under Xvfb, driven by WebKitWebDriver, with a home and application-data
// folders of its own, and gives the test a webdriverio session on it.
import { execFile, spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { after, before } from 'node:test';
import { remote } from 'webdriverio';
import { launchService } from '../service/src/launch.js';

export const PROGRAM = process.env.VANTRELL_PROGRAM ?? path.resolve('build-test/vantrell-uploader');
export const SCREENSHOTS = path.resolve('e2e/screenshots');
// The program under test is built for this port (the Makefile's E2E_SERVICE_PORT).
export const SERVICE_PORT = Number(process.env.VANTRELL_E2E_SERVICE_PORT ?? 18787);
export const DEMO = { email: 'demo@vantrell.test', password: 'demo-password-1' };

// A 1×1 PNG and a one-page PDF: small, real files of two accepted kinds.
export const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
export const PDF = Buffer.from(
  '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n' +
    '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 72]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n',
);

// The XDND tool that drags files from another program; built beside the program when the host's
// tests are on.
export const DROP_TOOL =
  process.env.VANTRELL_DROP_TOOL ?? path.join(path.dirname(PROGRAM), 'xdnd-drop');

// Drops `paths` at the screen point (x, y) of the run's display; resolves with the tool's exit
// status and its line of output.
export function dropAt(run, x, y, paths) {
  return new Promise((resolve) => {
    execFile(
      DROP_TOOL,
      [String(x), String(y), ...paths],
      { env: { ...run.env }, timeout: 60000 },
      (error, stdout, stderr) =>
        resolve({ status: error ? (error.code ?? error.signal) : 0, output: `${stdout}${stderr}` }),
    );
  });
}

// For the enclosing suite: a fresh reference service and a program run, started before its
// first test and stopped after its last. The returned object's `service` and `run` are set once
// the suite has started.
export function useServiceAndProgram() {
  const context = { service: null, run: null };
  before(async () => {
    context.service = await launchService({ port: SERVICE_PORT });
    context.run = await launch();
  });
  after(async () => {
    await context.run?.close();
    await context.service?.stop();
  });
  return context;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function started(child, name) {
  const output = [];
  child.stdout?.on('data', (d) => output.push(d));
  child.stderr?.on('data', (d) => output.push(d));
  child.output = () => `${name}: ${Buffer.concat(output).toString()}`;
  return child;
}

// Ends a child and, when it leads a process group of its own, everything it started.
async function stop(child, { group = false } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  const signal = (name) => {
    try {
      process.kill(group ? -child.pid : child.pid, name);
    } catch {
      child.kill(name);
    }
  };
  signal('SIGTERM');
  const timer = setTimeout(() => signal('SIGKILL'), 3000);
  await gone;
  clearTimeout(timer);
}

// An X display of our own, so tests never touch a real desktop and can run side by side.
export async function startDisplay() {
  for (let attempt = 0; attempt < 20; attempt += 1) {
    const number = 90 + Math.floor(Math.random() * 400);
    const xvfb = started(
      spawn('Xvfb', [`:${number}`, '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
        stdio: ['ignore', 'pipe', 'pipe'],
      }),
      'Xvfb',
    );
    const up = await Promise.race([
      new Promise((resolve) => xvfb.once('exit', () => resolve(false))),
      sleep(400).then(() => true),
    ]);
    if (up) return { display: `:${number}`, stop: () => stop(xvfb) };
  }
  throw new Error('no free X display');
}

// Everything one program run needs: a display, its own folders, WebKitWebDriver and a session.
export async function launch({ extraEnv = {}, keyring = true } = {}) {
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

  const display = await startDisplay();
  env.DISPLAY = display.display;
  const port = await freePort();
  // A private D-Bus session with an unlocked keyring of its own: the program's vault never
  // reaches a real user's secrets. The password is the exact bytes on standard input.
  const webDriver = `exec WebKitWebDriver --port=${port} --host=127.0.0.1`;
  const driver = started(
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
      : spawn('sh', ['-c', webDriver], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true }),
    'WebKitWebDriver',
  );
  const cleanup = async () => {
    await stop(driver, { group: true });
    await display.stop();
    await rm(root, { recursive: true, force: true });
  };
  try {
    await waitFor(
      () =>
        fetch(`http://127.0.0.1:${port}/status`).then(
          (r) => r.ok,
          () => false,
        ),
      'WebKitWebDriver',
    );
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation'] },
      },
    });
    const run = {
      browser,
      env,
      root,
      // Where the program keeps its files in this run's home.
      paths: {
        settings: path.join(env.XDG_CONFIG_HOME, 'co.vantrell.uploader', 'settings.json'),
        cookies: path.join(env.XDG_DATA_HOME, 'co.vantrell.uploader', '.cookies'),
      },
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
      async restart({ waitForDocument = true } = {}) {
        await browser.reloadSession();
        if (!waitForDocument) return;
        await waitFor(
          () => browser.execute(() => document.readyState === 'complete').catch(() => false),
          'the interface document',
        );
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
    await waitFor(
      () => browser.execute(() => document.readyState === 'complete').catch(() => false),
      'the interface document',
    );
    return run;
  } catch (error) {
    const log = driver.output();
    await cleanup();
    throw new Error(`${error.message}\n${log}`, { cause: error });
  }
}

// The processes of the executable named `name` started for the run whose home is `home` (several
// runs may be alive at once).
function pidsOf(name, home) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (path.basename(readlinkSync(`/proc/${entry}/exe`)) !== name) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // A process that ended meanwhile, or one of another user's.
    }
  }
  return found;
}

function programPid(home) {
  const [pid] = pidsOf(path.basename(PROGRAM), home);
  if (pid === undefined) throw new Error(`no ${path.basename(PROGRAM)} process runs in ${home}`);
  return pid;
}

// Keeps, from now on, every line the page writes to its console, as "<level> <text>" (an Error
// as its message, other values as JSON). The lines written before this call are not seen: the
// automation can reach the page only once its document is there.
export function recordConsole(browser) {
  return browser.execute(() => {
    if (window.__consoleLines) return;
    const lines = [];
    window.__consoleLines = lines;
    const show = (value) => {
      if (typeof value === 'string') return value;
      if (value instanceof Error) return value.message;
      try {
        return JSON.stringify(value);
      } catch {
        return String(value);
      }
    };
    for (const level of ['log', 'info', 'warn', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...values) => {
        lines.push(`${level} ${values.map(show).join(' ')}`);
        original(...values);
      };
    }
  });
}

/** The console lines kept since recordConsole(), and forgets them. */
export function takeConsole(browser) {
  return browser.execute(() => (window.__consoleLines ?? []).splice(0));
}

// Signs in through the sign-in screen as a user would.
export async function signInThroughScreen(browser, email, password) {
  const emailField = await browser.$('#email');
  await emailField.waitForDisplayed({ timeout: 10000 });
  await emailField.setValue(email);
  await (await browser.$('#password')).setValue(password);
  await (await browser.$('button[type="submit"]')).click();
}

// Runs a bridge request inside the page through the real platform layer, and returns what the page
// saw: the response head and the body as text, or the rejection.
export async function bridgeFetch(browser, url, init = {}) {
  return browser.executeAsync(
    (url, init, done) => {
      const { host } = window.__vantrell;
      const body = init.body === undefined ? undefined : new TextEncoder().encode(init.body);
      host.http
        .fetch(url, { ...init, body })
        .then(async (response) => ({
          ok: response.ok,
          status: response.status,
          url: response.url,
          headers: response.headers,
          text: await response.text(),
        }))
        .then(done, (error) => done({ rejected: String(error) }));
    },
    url,
    init,
  );
}

// The Upload tab's queue rows, as their text.
export function queueRows(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('.upload-queue .queue-row')].map((row) => row.innerText),
  );
}

// Waits until the queue shows `count` rows, none waiting and none on its way.
export function queueSettled(browser, count) {
  return browser.waitUntil(
    async () => {
      const shown = await queueRows(browser);
      const sending = await browser.execute(() =>
        Boolean(document.querySelector('.upload-queue .queue-row-spinner')),
      );
      return shown.length === count && !sending && shown.every((r) => !/Queued/.test(r));
    },
    { timeout: 30000, timeoutMsg: 'the run did not finish' },
  );
}

// In the open patient picker: types `search` (if any), waits until `name` is the highlighted row,
// and chooses it with Enter, as a keyboard user does.
export async function choosePatient(browser, search, name) {
  const box = await browser.$('[role="dialog"] input');
  await box.waitForDisplayed({ timeout: 10000 });
  await browser.waitUntil(
    () => browser.execute(() => document.activeElement?.matches('[role="dialog"] input')),
    { timeout: 5000, timeoutMsg: 'the search box did not take the focus' },
  );
  // One key at a time: keys() given a list presses them all before it lets any go, so a
  // doubled letter would be typed once.
  for (const key of search ?? '') await browser.keys(key);
  await browser.waitUntil(
    () =>
      browser.execute(
        (name) =>
          document
            .querySelector('[role="dialog"] [aria-selected="true"]')
            ?.innerText.includes(name),
        name,
      ),
    { timeout: 10000, timeoutMsg: `${name} was not offered` },
  );
  await browser.keys(['Enter']);
  await browser.waitUntil(() => browser.execute(() => !document.querySelector('[role="dialog"]')), {
    timeout: 5000,
    timeoutMsg: 'the picker did not close',
  });
}

// The SHA-256 of each of the latest `count` files the service stored, read back through the page.
export function storedHashes(browser, count) {
  return browser.executeAsync((count, done) => {
    const { service } = window.__vantrell;
    service
      .listFiles({ page: 1, limit: count })
      .then(async ({ data }) =>
        Promise.all(
          data.map(async (file) => {
            const url = await service.downloadFile(file.id, false);
            const bytes = await (await fetch(url)).arrayBuffer();
            const digest = await crypto.subtle.digest('SHA-256', bytes);
            return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
          }),
        ),
      )
      .then(done, (error) => done(String(error)));
  }, count);
}

// Shows the main screen's tab of that name, as a click on it does.
export async function openTab(browser, name) {
  await browser.waitUntil(async () => {
    for (const tab of await browser.$$('[role="tab"]')) {
      if ((await tab.getText()) === name) {
        await tab.click();
        return (await tab.getAttribute('aria-selected')) === 'true';
      }
    }
    return false;
  });
}

// The middle of an element of the page, on the screen. There is no window manager under Xvfb, so
// the window has no frame and its content starts at the window's own position.
export async function screenPointOf(browser, selector) {
  const { x, y } = await browser.getWindowRect();
  const [left, top] = await browser.execute((selector) => {
    const box = document.querySelector(selector).getBoundingClientRect();
    return [box.left + box.width / 2, box.top + box.height / 2];
  }, selector);
  return [x + Math.round(left), y + Math.round(top)];
}
