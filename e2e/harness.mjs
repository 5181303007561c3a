// What the end-to-end tests share: the reference service and a program run for a suite, files to
// hand over, drops from the desktop, and the user's steps and probes through the page.
import { execFile } from 'node:child_process';
import { createServer } from 'node:net';
import path from 'node:path';
import { after, before } from 'node:test';
import { launchService } from '../service/src/launch.js';
import { launch, PROGRAM } from './program.mjs';

export { launch, PROGRAM } from './program.mjs';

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

// Keeps in the page each listing of dropped files that the page takes from the host (the files'
// names, or the failure), once: a drop has reached the page when its listing has.
function recordListings(browser) {
  return browser.execute(() => {
    if (window.__listings) return;
    window.__listings = [];
    const { files } = window.__vantrell.host;
    const takeDrop = files.takeDrop;
    files.takeDrop = async () => {
      try {
        const taken = await takeDrop();
        window.__listings.push({ names: taken.map((file) => file.name) });
        return taken;
      } catch (error) {
        window.__listings.push({ failure: String(error) });
        throw error;
      }
    };
  });
}

// Drops `paths` on the middle of the page's element at `selector`, and waits until the page has
// taken the drop's listing from the host; resolves with the names listed. What the drop opens
// (the picker) comes after the listing, so a test waits for it only once the page has the files.
export async function dropOn(run, selector, paths) {
  const { browser } = run;
  await recordListings(browser);
  const earlier = await browser.execute(() => window.__listings.length);
  const [x, y] = await screenPointOf(browser, selector);
  const dropped = await dropAt(run, x, y, paths);
  if (dropped.status !== 0) throw new Error(`the drop on ${selector} failed: ${dropped.output}`);
  await browser.waitUntil(
    () => browser.execute((count) => window.__listings.length > count, earlier),
    {
      timeout: 15000,
      timeoutMsg: `the drop on ${selector} at ${x},${y} ended (${dropped.output.trim()}) but no listing reached the page`,
    },
  );
  const listing = await browser.execute((count) => window.__listings[count], earlier);
  if (listing.failure) throw new Error(`the host could not list the drop: ${listing.failure}`);
  return listing.names;
}

export const CLOSE_TOOL =
  process.env.VANTRELL_CLOSE_TOOL ?? path.join(path.dirname(PROGRAM), 'close-window');

// Closes the program's window as the desktop's close button does; resolves with the tool's exit
// status and output.
export function closeWindow(run) {
  return new Promise((resolve) => {
    execFile(
      CLOSE_TOOL,
      [String(run.pid())],
      { env: { ...run.env }, timeout: 30000 },
      (error, stdout, stderr) =>
        resolve({ status: error ? (error.code ?? error.signal) : 0, output: `${stdout}${stderr}` }),
    );
  });
}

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

// Each drawn queue row's outcome: its error text, "uploaded", or its status while it has none.
export function queueOutcomes(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll('.upload-queue .queue-row')].map((row) => {
      if (row.querySelector('.queue-row-done')) return 'uploaded';
      if (row.querySelector('.queue-row-spinner')) return 'uploading';
      return row.querySelector('.queue-row-error-text')?.textContent ?? 'queued';
    }),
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

// The files the service lists for the signed-in user, through the page's own client; `query` as
// the client takes it (page, limit, patientId). Rejects with the client's failure.
export async function listFiles(browser, query) {
  const answer = await browser.executeAsync((query, done) => {
    window.__vantrell.service.listFiles(query).then(
      ({ data }) => done({ files: data }),
      (error) => done({ failure: String(error) }),
    );
  }, query);
  if (answer.failure) throw new Error(`the files could not be listed: ${answer.failure}`);
  return answer.files;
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
            const { url } = await service.downloadFile(file.id, false);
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
      // By its name: the Upload tab's label also shows the run's standing.
      if (((await tab.getAttribute('aria-label')) ?? (await tab.getText())) === name) {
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
