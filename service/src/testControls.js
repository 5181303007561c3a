// Controls for end-to-end tests and benchmarks, mounted only when the service is started with
// VANTRELL_SERVICE_TEST_CONTROLS=1: slow the service down, make requests fail on purpose, see what
// the program really sent and how long the service took over it, and put the data back to its
// first state.
import { setTimeout as sleep } from 'node:timers/promises';
import { readMultipart } from './multipart.js';

const RECENT_LIMIT = 200;
const BODY_TEXT_LIMIT = 64 * 1024;

function summarise(c) {
  const url = new URL(c.req.url);
  return {
    method: c.req.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    headers: Object.fromEntries(c.req.raw.headers),
    multipart: null,
    bodyText: null,
    status: null,
  };
}

function isMultipart(c) {
  return (c.req.header('content-type') ?? '').startsWith('multipart/');
}

function wantsBodyText(c) {
  const length = Number(c.req.header('content-length') ?? 0);
  return !isMultipart(c) && length > 0 && length <= BODY_TEXT_LIMIT;
}

export function createTestControls({ reset }) {
  let delayMs = 0;
  let delayPath = null;
  let failures = [];
  let recent = [];
  let timings = {};

  const controls = {
    /** Middleware for every request outside the control paths. */
    async observe(c, next) {
      const entry = summarise(c);
      recent.push(entry);
      if (recent.length > RECENT_LIMIT) recent = recent.slice(-RECENT_LIMIT);
      if (wantsBodyText(c)) entry.bodyText = await c.req.raw.clone().text();
      c.set('requestLog', entry);

      if (delayMs > 0 && (!delayPath || entry.path.startsWith(delayPath))) await sleep(delayMs);

      let failure = failures.find((f) => !f.path || entry.path.startsWith(f.path));
      // A failure meant for a later request lets this one through and counts it.
      if (failure && failure.after > 0) {
        failure.after -= 1;
        failure = undefined;
      }
      if (failure) {
        failure.times -= 1;
        if (failure.times <= 0) failures = failures.filter((f) => f !== failure);
        const isJson = typeof failure.body !== 'string';
        if (isMultipart(c) && c.env?.incoming) {
          // Read the form anyway, so a test can still see what the refused upload carried.
          const form = await readMultipart(c.env.incoming, {
            fileField: 'file',
            maxFileBytes: Number.MAX_SAFE_INTEGER,
          }).catch(() => null);
          entry.multipart = form?.parts ?? null;
        }
        entry.status = failure.status;
        return new Response(isJson ? JSON.stringify(failure.body) : failure.body, {
          status: failure.status,
          headers: {
            'content-type': failure.contentType ?? (isJson ? 'application/json' : 'text/plain'),
          },
        });
      }
      const started = performance.now();
      await next();
      entry.status = c.res.status;
      // From the request's head to its answer made: the service's own time, body read included.
      const spent = (timings[entry.path] ??= { count: 0, ms: 0 });
      spent.count += 1;
      spent.ms += performance.now() - started;
    },

    mount(app) {
      app.post('/__test/delay', async (c) => {
        const { ms = 0, path = null } = await c.req.json();
        if (!Number.isInteger(ms) || ms < 0)
          return c.json({ error: 'ms must be a whole number' }, 400);
        delayMs = ms;
        delayPath = path;
        return c.json({ delayMs, path: delayPath });
      });
      app.post('/__test/fail-next', async (c) => {
        const {
          status,
          body = { error: 'Injected failure' },
          path = null,
          times = 1,
          after = 0,
          contentType,
        } = await c.req.json();
        if (!Number.isInteger(status) || status < 200 || status > 599) {
          return c.json({ error: 'status must be an HTTP status' }, 400);
        }
        if (!Number.isInteger(after) || after < 0) {
          return c.json({ error: 'after must be a whole number' }, 400);
        }
        failures.push({ status, body, path, times, after, contentType });
        return c.json({ pending: failures.length });
      });
      app.get('/__test/last-request', (c) => c.json(recent.at(-1) ?? null));
      app.get('/__test/requests', (c) => c.json(recent));
      // By path, how many requests the service answered and the time it took over them in all.
      app.get('/__test/timings', (c) => c.json(timings));
      app.post('/__test/reset', async (c) => {
        delayMs = 0;
        delayPath = null;
        failures = [];
        recent = [];
        timings = {};
        await reset();
        return c.json({ ok: true });
      });
    },
  };
  return controls;
}
