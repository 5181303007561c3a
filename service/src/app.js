// The HTTP surface: better-auth under /api/auth, the patient and file requests under /api, and
// (only for tests) the controls under /__test.
import { Hono } from 'hono';
import { HttpError } from './errors.js';
import { patientRoutes } from './routes/patients.js';
import { fileRoutes } from './routes/files.js';

const SIGN_IN_PATH = '/api/auth/sign-in/email';

function logLine(c, started) {
  const ms = (performance.now() - started).toFixed(1);
  const url = new URL(c.req.url);
  console.log(
    `${new Date().toISOString()} ${c.req.method} ${url.pathname}${url.search} ${c.res.status} ${ms}ms`,
  );
}

// Failed answers carry an `error` member; better-auth's own carry `message` and `code` only.
async function withErrorMember(response) {
  if (response.status < 400) return response;
  const text = await response.text();
  let body = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    // Not JSON: the text becomes the error.
  }
  const error = body?.error || body?.message || body?.code || text || `HTTP ${response.status}`;
  const headers = new Headers(response.headers);
  headers.delete('content-length');
  headers.set('content-type', 'application/json');
  const merged =
    body && typeof body === 'object' && !Array.isArray(body) ? { ...body, error } : { error };
  return new Response(JSON.stringify(merged), { status: response.status, headers });
}

/** The request as better-auth should see it: the session comes from the bearer token alone. */
function withoutCookies(request) {
  const headers = new Headers(request.headers);
  headers.delete('cookie');
  const hasBody = !(request.method === 'GET' || request.method === 'HEAD');
  return new Request(request.url, {
    method: request.method,
    headers,
    body: hasBody ? request.body : undefined,
    duplex: hasBody ? 'half' : undefined,
  });
}

export function createApp({ auth, db, records, storage, controls }) {
  const app = new Hono();
  const isMember = db.prepare('SELECT 1 FROM member WHERE userId = ? AND organizationId = ?');

  app.use('*', async (c, next) => {
    const started = performance.now();
    await next();
    logLine(c, started);
  });

  app.onError((error, c) => {
    if (error instanceof HttpError) return c.json({ error: error.message }, error.status);
    if (error instanceof SyntaxError) return c.json({ error: 'Malformed JSON body' }, 400);
    console.error(error);
    return c.json({ error: 'Internal server error' }, 500);
  });
  app.notFound((c) => c.json({ error: 'Not found' }, 404));

  // Answers 200 once the service is ready (before that the server answers 503 to everything), so
  // scripts that start it in the background know when to go on.
  app.get('/healthz', (c) => c.json({ ok: true }));

  if (controls) {
    controls.mount(app);
    app.use('/api/*', controls.observe);
  }

  // Everything under /api but the sign-in needs a bearer token of a live session.
  app.use('/api/*', async (c, next) => {
    if (c.req.method === 'POST' && c.req.path === SIGN_IN_PATH) return next();
    const authorization = c.req.header('authorization') ?? '';
    if (!/^bearer\s+\S/i.test(authorization)) {
      return c.json({ error: 'Unauthorized' }, 401);
    }
    const found = await auth.api
      .getSession({ headers: new Headers({ authorization }) })
      .catch(() => null);
    if (!found) return c.json({ error: 'Unauthorized' }, 401);
    c.set('session', found.session);
    c.set('user', found.user);
    return next();
  });

  app.on(['GET', 'POST'], '/api/auth/*', async (c) => {
    const request = c.req.path === SIGN_IN_PATH ? c.req.raw : withoutCookies(c.req.raw);
    return withErrorMember(await auth.handler(request));
  });

  // Patients and files belong to the session's active organization, and to nobody else.
  app.use('/api/*', async (c, next) => {
    const organizationId = c.get('session').activeOrganizationId;
    if (!organizationId || !isMember.get(c.get('user').id, organizationId)) {
      return c.json({ error: 'This account belongs to no organization' }, 403);
    }
    c.set('organizationId', organizationId);
    return next();
  });
  app.route('/api/patients', patientRoutes({ records }));
  app.route('/api/files', fileRoutes({ records, storage }));

  return app;
}
