import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';

import type { HeaderPair } from '../platform';
import { createFakeHost, failure, json, quietConsole, TEST_BASE_URL as BASE } from '../testing';
import { answerStatus, createServiceClient } from './client';
import type { ServiceClient } from './client';
import type { User } from './records';

const ada: User = { id: 'u1', name: 'Ada', email: 'ada@clinic.example', image: null, extra: 1 };

function setup(initialToken: string | null = 'tok-1') {
  const host = createFakeHost();
  let token = initialToken;
  const client = createServiceClient({ host, getToken: () => token, baseUrl: BASE });
  const { log, error } = quietConsole();
  const last = () => {
    const request = host.http.requests.at(-1);
    if (!request) throw new Error('no request was sent');
    return request;
  };
  /** What the session holds from now on; the client reads it at each request. */
  const setToken = (next: string | null) => {
    token = next;
  };
  return { host, client, log, error, last, setToken };
}

const ok = (body: unknown, headers: HeaderPair[] = []) => json(body, 200, headers);

describe('requests through apiRequest', () => {
  it('sends the bearer token and the JSON content type on a GET, and logs the request', async () => {
    const { client, host, last, log } = setup('tok-1');
    host.http.reply(ok({ user: ada, session: {} }));

    await expect(client.getSession()).resolves.toEqual({ user: ada, session: {} });
    expect(last()).toMatchObject({
      method: 'GET',
      url: `${BASE}/api/auth/get-session`,
      headers: [
        ['Authorization', 'Bearer tok-1'],
        ['Content-Type', 'application/json'],
      ],
      body: null,
    });
    expect(log.mock.calls).toEqual([[`[API] GET ${BASE}/api/auth/get-session`]]);
  });

  it('reads the token afresh for every request: none when signed out', async () => {
    const { client, host, setToken, last } = setup(null);
    host.http.route(/get-full-organization$/, ok(null));

    await expect(client.getFullOrganization()).resolves.toBeNull();
    expect(last().header('authorization')).toBeNull();

    setToken('tok-2');
    await client.getFullOrganization();
    expect(last().header('authorization')).toBe('Bearer tok-2');

    setToken(null);
    await client.getFullOrganization();
    expect(last().headers).toEqual([['Content-Type', 'application/json']]);
  });

  it.each([
    [{ page: 1, limit: 20, search: '' }, '/api/patients/list?page=1&limit=20'],
    [
      { page: 2, limit: 20, search: 'Ada Lovelace' },
      '/api/patients/list?page=2&limit=20&search=Ada+Lovelace',
    ],
    [{ page: 0, limit: 0 }, '/api/patients/list?'],
    [{ search: 'a&b=c/ü' }, '/api/patients/list?search=a%26b%3Dc%2F%C3%BC'],
  ])('listPatients %j requests %s', async (query, path) => {
    const { client, host, last } = setup();
    const page = { data: [{ id: 'p1', firstName: 'Ada' }], pagination: { totalPages: 3, x: 1 } };
    host.http.reply(ok(page));
    await expect(client.listPatients(query)).resolves.toEqual(page);
    expect(last().url).toBe(BASE + path);
  });

  it.each([
    [{ patientId: 'p-7', limit: 50 }, '/api/files?limit=50&patientId=p-7'],
    [
      { type: 'image', patientId: 'p 7', limit: 10, page: 3 },
      '/api/files?page=3&limit=10&patientId=p+7&type=image',
    ],
    [{ page: 1, limit: 20, patientId: '' }, '/api/files?page=1&limit=20'],
  ])('listFiles %j requests %s', async (query, path) => {
    const { client, host, last } = setup();
    host.http.reply(ok({ data: [], pagination: { totalPages: 0 } }));
    await client.listFiles(query);
    expect(last().url).toBe(BASE + path);
  });

  it('fails with the JSON parser error when a successful answer is not JSON', async () => {
    const { client, host } = setup();
    host.http.reply({ status: 200, body: '<html>' });
    await expect(client.getSession()).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('query strings, for any values', () => {
  // Text as URLSearchParams holds it: well-formed Unicode, a lone surrogate read as U+FFFD.
  const wellFormed = (s: string) =>
    s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  const count = fc.option(
    fc.oneof(fc.constant(0), fc.integer({ min: -3, max: 1000 }), fc.maxSafeInteger()),
    { nil: undefined },
  );
  const value = fc.option(
    fc.string({
      unit: fc.oneof(
        fc.constantFrom('&', '=', '+', '%', '%20', '%2B', ' ', '#', '?', '/', ';', '\r\n', '\0'),
        fc.constantFrom('\u00a0', 'é', '中', '😀', '\uD83D', '\uDE00'),
        fc.string({ unit: 'binary', minLength: 1, maxLength: 1 }),
      ),
      maxLength: 12,
    }),
    { nil: undefined },
  );
  // What the service reads back: the keys in their fixed order, each only when its value is
  // truthy, numbers in decimal and text unchanged.
  const given = (entries: [string, string | number | undefined][]) =>
    entries.flatMap(([key, v]) =>
      v ? [[key, typeof v === 'number' ? String(v) : wellFormed(v)]] : [],
    );

  async function requested(send: (client: ServiceClient) => Promise<unknown>, path: string) {
    const { client, host, last } = setup();
    host.http.route(/./, ok({ data: [], pagination: { totalPages: 0 } }));
    await send(client);
    const written = last().url;
    // The "?" stands even before an empty query.
    expect(written.startsWith(`${BASE}${path}?`)).toBe(true);
    const query = written.slice(`${BASE}${path}?`.length);
    // A form query: a space is "+", and nothing is left that would end the query or the URL.
    expect(query).not.toMatch(/[ #]|%20/);
    const url = new URL(written);
    expect(url.pathname).toBe(path);
    return [...url.searchParams];
  }

  type Query = Record<string, string | number | undefined>;
  it.each([
    {
      operation: 'listPatients',
      path: '/api/patients/list',
      keys: ['page', 'limit', 'search'],
      send: (client: ServiceClient, q: Query) => client.listPatients(q),
    },
    {
      operation: 'listFiles',
      path: '/api/files',
      keys: ['page', 'limit', 'patientId', 'type'],
      send: (client: ServiceClient, q: Query) => client.listFiles(q),
    },
  ])(
    '$operation writes a query that parses back to the same keys and values',
    async ({ path, keys, send }) => {
      const members = keys.map((key) => [key, key === 'page' || key === 'limit' ? count : value]);
      const query = fc.record(Object.fromEntries(members) as Record<string, typeof value>, {
        requiredKeys: [],
      });
      await fc.assert(
        fc.asyncProperty(query, async (q) => {
          const sent = await requested((client) => send(client, q), path);
          expect(sent).toEqual(given(keys.map((key) => [key, q[key]])));
        }),
      );
    },
  );
});

describe('failed answers', () => {
  // One failed answer, and the message each way of reading it yields.
  const table: { status: number; body: string; api: string; signIn: string }[] = [
    {
      status: 400,
      body: '{"error":"Bad input","message":"Longer text"}',
      api: 'Bad input',
      signIn: 'Longer text',
    },
    {
      status: 401,
      body: '{"message":"Invalid email or password"}',
      api: 'Invalid email or password',
      signIn: 'Invalid email or password',
    },
    { status: 403, body: '{"error":"Forbidden"}', api: 'Forbidden', signIn: 'Forbidden' },
    { status: 400, body: '{"error":"","message":"Use this"}', api: 'Use this', signIn: 'Use this' },
    { status: 404, body: '{"code":"NOT_FOUND"}', api: 'HTTP 404', signIn: 'Sign in failed' },
    { status: 500, body: '', api: 'HTTP 500', signIn: 'Sign in failed' },
    { status: 502, body: 'Bad gateway', api: 'Bad gateway', signIn: 'Sign in failed' },
    { status: 503, body: 'null', api: 'HTTP 503', signIn: 'Sign in failed' },
  ];

  it.each(table)('$status $body: apiRequest says "$api"', async ({ status, body, api }) => {
    const { client, host } = setup();
    host.http.reply({ status, body });
    const reason = await failure(client.listPatients({ page: 1 }));
    expect(reason).toBeInstanceOf(Error);
    expect((reason as Error).message).toBe(api);
    // The status goes with it: an upload waits out a 502, 503 or 504 and fails on the others.
    expect(answerStatus(reason)).toBe(status);
  });

  it.each(table)('$status $body: signInEmail says "$signIn"', async ({ status, body, signIn }) => {
    const { client, host } = setup();
    host.http.reply({ status, body });
    const reason = await failure(client.signInEmail('a@b.example', 'pw'));
    expect(reason).toBeInstanceOf(Error);
    expect((reason as Error).message).toBe(signIn);
  });

  it('passes a failure of the bridge on as the same plain text', async () => {
    const { client, host } = setup();
    const text = 'url not allowed on the configured scope: https://api.vantrell.test/api/files';
    host.http.route(() => true, { reject: text });

    expect(await failure(client.listFiles({ page: 1 }))).toBe(text);
    expect(await failure(client.signInEmail('a@b.example', 'pw'))).toBe(text);
    expect(await failure(client.downloadFile('f1'))).toBe(text);
    expect(await failure(client.uploadFile(new File(['x'], 'x.png'), 'p1'))).toBe(text);
  });
});

describe('signInEmail', () => {
  it('posts the credentials as given, with only a JSON content type', async () => {
    const { client, host, last, log } = setup('held-token');
    host.http.reply(ok({ token: 't', user: ada }));

    await client.signInEmail(' Ada@Clinic.example ', 'p w"');
    expect(last()).toMatchObject({
      method: 'POST',
      url: `${BASE}/api/auth/sign-in/email`,
      headers: [['Content-Type', 'application/json']],
    });
    expect(last().bodyText()).toBe('{"email":" Ada@Clinic.example ","password":"p w\\""}');
    expect(log.mock.calls).toEqual([['[API] POST sign-in/email to', BASE]]);
  });

  const cookie = (value: string): HeaderPair => ['Set-Cookie', value];
  it.each([
    {
      why: 'the __Secure- cookie, percent-decoded, beats the body',
      headers: [
        cookie('__Secure-better-auth.session_token=abc.sig%2F%2B%3D%3D; Path=/; HttpOnly; Secure'),
      ],
      body: { token: 'from-body', session: { token: 'from-session' }, user: ada },
      token: 'abc.sig/+==',
    },
    {
      why: 'the plain cookie name counts too',
      headers: [cookie('better-auth.session_token=t%20x; Path=/')],
      body: { token: 'from-body', user: ada },
      token: 't x',
    },
    {
      why: 'the cookie is found among several set-cookie headers',
      headers: [cookie('theme=dark; Path=/'), ['set-cookie', 'better-auth.session_token=last']],
      body: { user: ada },
      token: 'last',
    },
    {
      why: 'without a cookie the session token wins over the bare token',
      headers: [cookie('better-auth.session_data=abc; Path=/')],
      body: { token: 'from-body', session: { token: 'from-session' }, user: ada },
      token: 'from-session',
    },
    {
      why: 'an empty cookie value and an empty session token do not count',
      headers: [cookie('better-auth.session_token=; Path=/')],
      body: { token: 'from-body', session: { token: '' }, user: ada },
      token: 'from-body',
    },
  ])('takes the token: $why', async ({ headers, body, token }) => {
    const { client, host } = setup();
    host.http.reply(ok(body, headers as HeaderPair[]));
    await expect(client.signInEmail('a@b.example', 'pw')).resolves.toEqual({ token, user: ada });
  });

  it('keeps the user whole and leaves it out when the answer has none', async () => {
    const { client, host } = setup();
    host.http.reply(ok({ token: 't1' }));
    const result = await client.signInEmail('a@b.example', 'pw');
    expect(result).toEqual({ token: 't1' });
    expect('user' in result).toBe(false);

    host.http.reply(ok({ token: 't2', user: ada }));
    expect((await client.signInEmail('a@b.example', 'pw')).user).toEqual(ada);
  });

  it('fails with "No session token found..." after three console errors', async () => {
    const { client, host, error } = setup();
    const headers: HeaderPair[] = [cookie('theme=dark'), ['X-Request-Id', 'r1']];
    host.http.reply(ok({ user: ada, session: {} }, headers));

    const reason = await failure(client.signInEmail('a@b.example', 'pw'));
    expect((reason as Error).message).toBe('No session token found. Check console for details.');
    expect(error.mock.calls).toEqual([
      ['Sign-in response:', { user: ada, session: {} }],
      ['Set-Cookie header:', 'theme=dark'],
      ['All headers:', [['Content-Type', 'application/json'], ...headers]],
    ]);
  });

  it('logs an empty cookie text when the answer sets none', async () => {
    const { client, host, error } = setup();
    host.http.reply(ok({}));
    await failure(client.signInEmail('a@b.example', 'pw'));
    expect(error.mock.calls[1]).toEqual(['Set-Cookie header:', '']);
  });

  it.each([
    {
      why: 'a malformed percent escape',
      headers: [cookie('better-auth.session_token=%E0%A4%A')],
      body: '{}',
      kind: URIError,
    },
    {
      why: 'a body that is not JSON, even with the cookie',
      headers: [cookie('better-auth.session_token=t')],
      body: 'OK',
      kind: SyntaxError,
    },
    {
      why: 'a body that is not JSON, without the cookie',
      headers: [],
      body: 'OK',
      kind: SyntaxError,
    },
  ])('fails with the decoder or parser error on $why', async ({ headers, body, kind }) => {
    const { client, host } = setup();
    host.http.reply({ status: 200, headers, body });
    await expect(client.signInEmail('a@b.example', 'pw')).rejects.toBeInstanceOf(kind);
  });
});

describe('uploadFile', () => {
  it('posts the file and patient as multipart fields in order, with the token and no JSON type', async () => {
    const { client, host, last, log } = setup('tok-1');
    const record = { id: 'f9', name: 'scan.png', patientId: 'p-1', unknown: true };
    host.http.reply(ok(record));
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff]);

    await expect(
      client.uploadFile(new File([bytes], 'scan.png', { type: 'image/png' }), 'p-1'),
    ).resolves.toEqual(record);

    const request = last();
    expect(request.method).toBe('POST');
    expect(request.url).toBe(`${BASE}/api/files/upload`);
    expect(request.header('authorization')).toBe('Bearer tok-1');
    const contentType = request.header('content-type') ?? '';
    expect(contentType).toMatch(/^multipart\/form-data; boundary=/);
    expect(request.headers.filter(([name]) => name.toLowerCase() === 'content-type')).toHaveLength(
      1,
    );
    expect(log.mock.calls).toEqual([[`[API] POST ${BASE}/api/files/upload`]]);

    const form = await new Response(request.body, {
      headers: { 'Content-Type': contentType },
    }).formData();
    const entries = [...form.entries()];
    expect(entries.map(([name]) => name)).toEqual(['file', 'patientId']);
    const file = entries[0]?.[1] as File;
    expect([file.name, file.type]).toEqual(['scan.png', 'image/png']);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(bytes);
    expect(entries[1]?.[1]).toBe('p-1');
  });
});

describe('downloadFile', () => {
  function captureObjectUrls() {
    const blobs: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      blobs.push(blob as Blob);
      return `blob:vantrell://localhost/${blobs.length}`;
    });
    return blobs;
  }

  it.each([
    [undefined, `${BASE}/api/files/f-1/download?thumbnail=true`],
    [true, `${BASE}/api/files/f-1/download?thumbnail=true`],
    [false, `${BASE}/api/files/f-1/download`],
  ])('with thumbnail %s requests %s, carrying only the token', async (thumbnail, url) => {
    const { client, host, last, log } = setup('tok-1');
    captureObjectUrls();
    host.http.reply({ status: 200, body: 'x' });
    await client.downloadFile('f-1', thumbnail);
    expect(last()).toMatchObject({
      method: 'GET',
      url,
      headers: [['Authorization', 'Bearer tok-1']],
      body: null,
    });
    expect(log).not.toHaveBeenCalled();
  });

  it('returns a local URL of the bytes with the answer content type, and their size', async () => {
    const { client, host, last } = setup(null);
    const blobs = captureObjectUrls();
    const bytes = new Uint8Array([0xff, 0xd8, 0xff, 0x00, 0x10]);
    host.http.reply({ status: 200, headers: [['Content-Type', 'image/jpeg']], body: bytes });

    await expect(client.downloadFile('f-2')).resolves.toEqual({
      url: 'blob:vantrell://localhost/1',
      size: 5,
    });
    expect(last().headers).toEqual([]);
    expect(blobs[0]?.type).toBe('image/jpeg');
    expect(new Uint8Array(await (blobs[0] as Blob).arrayBuffer())).toEqual(bytes);
  });

  it.each([
    { status: 404, body: '{"error":"File not found"}', message: 'File not found' },
    { status: 403, body: '', message: 'HTTP 403' },
    { status: 500, body: 'Thumbnail failed', message: 'Thumbnail failed' },
  ])(
    'fails on status $status with "$message" and makes no URL',
    async ({ status, body, message }) => {
      const { client, host } = setup();
      const blobs = captureObjectUrls();
      host.http.reply({ status, body });
      const reason = await failure(client.downloadFile('nope'));
      expect(reason).toBeInstanceOf(Error);
      expect((reason as Error).message).toBe(message);
      expect(blobs).toHaveLength(0);
    },
  );
});
