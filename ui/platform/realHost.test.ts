import { describe, expect, it, vi } from 'vitest';

import { HandedFile } from './handedFiles';
import { BODY_WINDOW, createHost } from './realHost';

// What the page sent over the channel, one entry per fetch.
interface WireCall {
  url: string;
  headers: Record<string, string>;
  body: BodyInit | null | undefined;
}

type Answer = Response | Promise<Response> | ((url: string) => Response | Promise<Response>);

// A host at the level of the channel: answers fetches by the path of the call.
function wireHost(routes: Record<string, Answer>, base = '') {
  const calls: WireCall[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    calls.push({
      url,
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
      body: init?.body,
    });
    expect(init?.method).toBe('POST');
    const path = url.slice(base.length).split('?')[0] ?? '';
    const answer = routes[path];
    if (answer === undefined) return new Response(`no route ${path}`, { status: 400 });
    // A route answers every call alike, so each call gets its own copy of a fixed answer.
    return typeof answer === 'function' ? answer(url) : (await answer).clone();
  });
  return { host: createHost({ fetch, base }), calls };
}

// The class of a body, by its tag: the test's globals and the encoder's may be of other realms.
const kind = (value: unknown) => Object.prototype.toString.call(value).slice(8, -1);

const json = (value: unknown) => new Response(JSON.stringify(value), { status: 200 });
const refusal = (text: string) => new Response(text, { status: 400 });

function streamOf(chunks: string[], failAfter?: number): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder();
  let sent = 0;
  return new ReadableStream({
    pull(controller) {
      if (sent === failAfter) return controller.error(new TypeError('Load failed'));
      const chunk = chunks[sent++];
      if (chunk === undefined) return controller.close();
      controller.enqueue(encoder.encode(chunk));
    },
  });
}

const head = {
  status: 201,
  statusText: 'Created',
  url: 'https://api.vantrell.co/final',
  headers: [
    ['Content-Type', 'application/json'],
    ['Set-Cookie', 'a=1; Path=/'],
    ['set-cookie', 'b=2; Path=/'],
  ],
};

describe('host calls', () => {
  it('posts the arguments as JSON to the command path and resolves with the JSON answer', async () => {
    const { host, calls } = wireHost({ '/ipc/get_credentials': json('tok-1') });
    await expect(host.invoke('get_credentials', { email: 'a@b.example' })).resolves.toBe('tok-1');
    expect(calls).toEqual([
      { url: '/ipc/get_credentials', headers: {}, body: '{"email":"a@b.example"}' },
    ]);
  });

  it('resolves an empty answer as null', async () => {
    const { host } = wireHost({ '/ipc/delete_credentials': new Response('', { status: 200 }) });
    await expect(host.invoke('delete_credentials', { email: 'a@b.example' })).resolves.toBeNull();
  });

  it('rejects with the plain text of a refusal, not an Error', async () => {
    const { host } = wireHost({ '/ipc/get_credentials': refusal('Element not found.') });
    const reason: unknown = await host
      .invoke('get_credentials', { email: 'x' })
      .catch((e: unknown) => e);
    expect(reason).toBe('Element not found.');
  });

  it('turns a failure of the channel itself into text as well', async () => {
    const host = createHost({
      base: '',
      fetch: () => Promise.reject(new TypeError('Load failed')),
    });
    await expect(host.invoke('get_credentials', { email: 'x' })).rejects.toBe('Load failed');
  });

  it("addresses the host's origin unless the page is served by the host", async () => {
    const fetch = vi.fn((_input: RequestInfo | URL, _init?: RequestInit) =>
      Promise.resolve(json(null)),
    );
    await createHost({ fetch }).invoke('http_cancel', { rid: 1 });
    expect(fetch.mock.calls[0]?.[0]).toBe('vantrell://localhost/ipc/http_cancel');

    vi.stubGlobal('location', { protocol: 'vantrell:' });
    await createHost({ fetch }).invoke('http_cancel', { rid: 1 });
    expect(fetch.mock.calls[1]?.[0]).toBe('/ipc/http_cancel');
  });
});

describe('HTTP bridge over the channel', () => {
  it('creates, sends with the body as bytes, then streams the body', async () => {
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 7 }),
      '/ipc/http_send': json(head),
      '/ipc/http_body': () => new Response(streamOf(['{"id":', '"f1"}']), { status: 200 }),
    });

    const response = await host.http.fetch('https://api.vantrell.co/api/x', {
      method: 'POST',
      headers: [['X-Test', '1']],
      body: '{"a":"é"}',
    });
    expect(JSON.parse(calls[0]?.body as string)).toEqual({
      method: 'POST',
      url: 'https://api.vantrell.co/api/x',
      headers: [['X-Test', '1']],
    });
    expect(calls[1]?.url).toBe('/ipc/http_send?rid=7');
    expect(calls[1]?.headers).toEqual({});
    expect(kind(calls[1]?.body)).toBe('Uint8Array');
    expect(new TextDecoder().decode(calls[1]?.body as Uint8Array)).toBe('{"a":"é"}');

    expect(response).toMatchObject({
      ok: true,
      status: 201,
      statusText: 'Created',
      url: 'https://api.vantrell.co/final',
    });
    expect(response.headers).toEqual(head.headers);
    expect(response.header('SET-COOKIE')).toBe('a=1; Path=/, b=2; Path=/');
    expect(response.header('x-missing')).toBeNull();

    expect(await response.json()).toEqual({ id: 'f1' });
    // The body is read once; later reads give the same content.
    expect(await response.text()).toBe('{"id":"f1"}');
    expect(calls.filter((c) => c.url.startsWith('/ipc/http_body'))).toHaveLength(1);
    expect(calls[2]?.url).toBe(`/ipc/http_body?rid=7&max=${BODY_WINDOW}`);
  });

  it('marks a request without a body so the host can tell it from an empty one', async () => {
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 3 }),
      '/ipc/http_send': json({ ...head, status: 404 }),
    });
    const bodiless = await host.http.fetch('https://api.vantrell.co/a');
    expect(bodiless.ok).toBe(false);
    expect(JSON.parse(calls[0]?.body as string)).toMatchObject({ method: 'GET', headers: [] });
    expect(calls[1]?.headers).toEqual({ 'x-vantrell-no-body': '1' });
    expect(calls[1]?.body).toBeUndefined();

    await host.http.fetch('https://api.vantrell.co/a', { method: 'POST', body: new Uint8Array() });
    expect(calls[3]?.headers).toEqual({});
    expect(kind(calls[3]?.body)).toBe('Uint8Array');
    expect((calls[3]?.body as Uint8Array).byteLength).toBe(0);
  });

  it("sends a form's files as references for the host to read from disk, with the text around them", async () => {
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 1 }),
      '/ipc/http_send_parts': json(head),
    });
    const form = new FormData();
    form.append('file', new File(['%PDF'], 'a.pdf', { type: 'application/pdf', lastModified: 7 }));
    form.append('patientId', 'p1');
    // Appended under a name, as the service client does: the form keeps a copy of the file.
    const dropped = new HandedFile({ id: 9, name: 'b.png', size: 3, lastModified: 8, type: null });
    form.append('file', dropped, dropped.name);
    const response = await host.http.fetch('https://api.vantrell.co/up', {
      method: 'POST',
      body: form,
    });
    expect(response.status).toBe(201);

    expect(calls.map((c) => c.url)).toEqual(['/ipc/http_create', '/ipc/http_send_parts?rid=1']);
    const { parts } = JSON.parse(calls[1]?.body as string) as {
      parts: ({ text: string } | { file: unknown })[];
    };
    expect(parts.map((part) => ('file' in part ? part.file : 'text'))).toEqual([
      'text',
      { name: 'a.pdf', size: 4, lastModified: 7 },
      'text',
      { id: 9 },
      'text',
    ]);
    expect(parts[0]).toEqual({ text: expect.stringContaining('filename="a.pdf"') as string });
  });

  it('sends the form as multipart bytes when the host knows none of its files', async () => {
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 1 }),
      '/ipc/http_send_parts': refusal('not a file handed to the program'),
      '/ipc/http_send': json(head),
    });
    const form = new FormData();
    form.append('file', new File(['%PDF'], 'a.pdf', { type: 'application/pdf' }));
    await host.http.fetch('https://api.vantrell.co/up', { method: 'POST', body: form });

    const created = JSON.parse(calls[0]?.body as string) as { headers: [string, string][] };
    expect(created.headers).toEqual([
      ['Content-Type', expect.stringMatching(/^multipart\/form-data; boundary=/) as string],
    ]);
    const sent = calls[2]?.body;
    // Never a Blob or FormData: either crashes the web view as a request body.
    expect(kind(sent)).toBe('Uint8Array');
    expect(new TextDecoder().decode(sent as Uint8Array)).toContain('filename="a.pdf"');
  });

  it('keeps the failure of a form the host did send', async () => {
    const { host } = wireHost({
      '/ipc/http_create': json({ rid: 1 }),
      '/ipc/http_send_parts': refusal('the file changed on disk since it was chosen'),
      '/ipc/http_send': refusal('request 1 not found'),
    });
    const form = new FormData();
    form.append('file', new File(['%PDF'], 'a.pdf'));
    await expect(
      host.http.fetch('https://api.vantrell.co/up', { method: 'POST', body: form }),
    ).rejects.toBe('the file changed on disk since it was chosen');
  });

  it('passes refusals of create and send on as text, and sends nothing after a refused create', async () => {
    const refused = wireHost({
      '/ipc/http_create': refusal('url not allowed on the configured scope: https://x.example/'),
    });
    await expect(refused.host.http.fetch('https://x.example/')).rejects.toBe(
      'url not allowed on the configured scope: https://x.example/',
    );
    expect(refused.calls).toHaveLength(1);

    const failed = wireHost({
      '/ipc/http_create': json({ rid: 2 }),
      '/ipc/http_send': refusal("Couldn't connect to server"),
    });
    await expect(failed.host.http.fetch('https://api.vantrell.co/')).rejects.toBe(
      "Couldn't connect to server",
    );
  });

  it.each([
    { known: 'Connection reset by peer', expected: 'Connection reset by peer' },
    { known: null, expected: 'response body failed' },
  ])('asks the host why a body broke midway ($expected)', async ({ known, expected }) => {
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 9 }),
      '/ipc/http_send': json(head),
      '/ipc/http_body': () => new Response(streamOf(['part one', 'part two'], 1), { status: 200 }),
      '/ipc/http_body_error': json(known),
    });
    const response = await host.http.fetch('https://api.vantrell.co/big');
    await expect(response.bytes()).rejects.toBe(expected);
    expect(calls.at(-1)).toMatchObject({ url: '/ipc/http_body_error', body: '{"rid":9}' });
  });

  it('cancels a body being read: the read fails and the host is told', async () => {
    let resume = () => {};
    let pulled = false;
    let open = true;
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 4 }),
      '/ipc/http_send': json(head),
      '/ipc/http_body': () =>
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(new TextEncoder().encode('first'));
              resume = () => open && controller.enqueue(new TextEncoder().encode('second'));
            },
            // Asked for more once the page has taken the first piece: it is mid-window.
            pull() {
              pulled = true;
            },
            cancel() {
              open = false;
            },
          }),
          { status: 200 },
        ),
      '/ipc/http_cancel': json(null),
    });
    const response = await host.http.fetch('https://api.vantrell.co/slow');
    const reading = response.bytes();
    await vi.waitFor(() => expect(pulled).toBe(true));
    await response.cancel();
    resume();

    await expect(reading).rejects.toBe('request cancelled');
    expect(open).toBe(false);
    expect(calls.at(-1)).toMatchObject({ url: '/ipc/http_cancel', body: '{"rid":4}' });
  });

  it('cancels before the body: nothing more is read', async () => {
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 5 }),
      '/ipc/http_send': json(head),
      '/ipc/http_cancel': json(null),
    });
    const response = await host.http.fetch('https://api.vantrell.co/x');
    await response.cancel();
    await expect(response.text()).rejects.toBe('request cancelled');
    expect(calls.map((c) => c.url)).toEqual([
      '/ipc/http_create',
      '/ipc/http_send?rid=5',
      '/ipc/http_cancel',
    ]);
  });

  describe('a body read window after window', () => {
    // The host's side of a windowed body: each http_body answers the next `max` bytes of `body`
    // in pieces. Notes any window asked for before the page had read the last one to its end.
    function bridged(body: Uint8Array, failInWindow?: number) {
      let offset = 0;
      let windows = 0;
      let reading = false;
      const overlapping: number[] = [];
      const wire = wireHost({
        '/ipc/http_create': json({ rid: 6 }),
        '/ipc/http_send': json(head),
        '/ipc/http_body_error': json('Connection reset by peer'),
        '/ipc/http_body': (url) => {
          const max = Number(new URL(url, HOST).searchParams.get('max'));
          const window = windows++;
          if (reading) overlapping.push(window);
          reading = true;
          const end = Math.min(offset + max, body.length);
          let at = offset;
          offset = end;
          return new Response(
            new ReadableStream<Uint8Array>({
              pull(controller) {
                if (window === failInWindow && at > end - max / 2) {
                  return controller.error(new TypeError('Load failed'));
                }
                if (at === end) {
                  reading = false;
                  return controller.close();
                }
                // Pieces that do not divide a window, as the web view's are.
                const next = Math.min(at + 1000003, end);
                controller.enqueue(body.slice(at, next));
                at = next;
              },
            }),
            { status: 200 },
          );
        },
      });
      const bodyCalls = () => wire.calls.filter((c) => c.url.startsWith('/ipc/http_body?'));
      return { ...wire, overlapping, bodyCalls };
    }

    const HOST = 'vantrell://localhost';
    const numbered = (length: number) => {
      const bytes = new Uint8Array(length);
      for (let i = 0; i < length; i++) bytes[i] = i % 251;
      return bytes;
    };
    // A deep comparison of megabytes would take minutes.
    const same = (a: Uint8Array, b: Uint8Array) =>
      a.length === b.length && a.every((byte, i) => byte === b[i]);

    it.each([
      { length: 2 * BODY_WINDOW + 12345, windows: 3, why: 'a body of more than two windows' },
      { length: 2 * BODY_WINDOW, windows: 3, why: 'a body ending on an edge (one more window)' },
      { length: 0, windows: 1, why: 'an empty body' },
    ])('reads $why whole and in order', async ({ length, windows }) => {
      const body = numbered(length);
      const { host, overlapping, bodyCalls } = bridged(body);
      const response = await host.http.fetch('https://api.vantrell.co/api/files/f1/download');
      expect(same(await response.bytes(), body)).toBe(true);
      expect(bodyCalls().map((c) => c.url)).toEqual(
        Array<string>(windows).fill(`/ipc/http_body?rid=6&max=${BODY_WINDOW}`),
      );
      expect(overlapping).toEqual([]);
    });

    it('breaks on a failure in a later window and asks the host why', async () => {
      const { host, calls, bodyCalls } = bridged(numbered(3 * BODY_WINDOW), 1);
      const response = await host.http.fetch('https://api.vantrell.co/big');
      await expect(response.bytes()).rejects.toBe('Connection reset by peer');
      expect(bodyCalls()).toHaveLength(2);
      expect(calls.at(-1)).toMatchObject({ url: '/ipc/http_body_error', body: '{"rid":6}' });
    });

    it('cancels between windows: the window asked for meanwhile is dropped and the host told', async () => {
      let answerSecond = (_response: Response) => {};
      let secondCancelled = false;
      let windows = 0;
      const { host, calls } = wireHost({
        '/ipc/http_create': json({ rid: 8 }),
        '/ipc/http_send': json(head),
        '/ipc/http_cancel': json(null),
        '/ipc/http_body': () => {
          if (windows++ === 0) {
            return new Response(new Uint8Array(BODY_WINDOW), { status: 200 });
          }
          return new Promise<Response>((resolve) => (answerSecond = resolve));
        },
      });
      const response = await host.http.fetch('https://api.vantrell.co/big');
      const reading = response.bytes();
      await vi.waitFor(() => expect(windows).toBe(2));
      await response.cancel();
      answerSecond(
        new Response(
          new ReadableStream({
            cancel() {
              secondCancelled = true;
            },
          }),
          { status: 200 },
        ),
      );

      await expect(reading).rejects.toBe('request cancelled');
      expect(secondCancelled).toBe(true);
      expect(calls.filter((c) => c.url === '/ipc/http_cancel')).toEqual([
        { url: '/ipc/http_cancel', headers: {}, body: '{"rid":8}' },
      ]);
      expect(windows).toBe(2);
    });
  });
});

describe('a request stopped through its signal', () => {
  const cancels = (calls: WireCall[]) => calls.filter((c) => c.url === '/ipc/http_cancel');
  const formWithFile = () => {
    const form = new FormData();
    form.append('file', new File(['%PDF'], 'a.pdf'));
    return form;
  };

  it('is never handed to the host when stopped before it starts', async () => {
    const { host, calls } = wireHost({});
    const controller = new AbortController();
    controller.abort();
    await expect(
      host.http.fetch('https://api.vantrell.co/up', { signal: controller.signal }),
    ).rejects.toBe('request cancelled');
    expect(calls).toEqual([]);
  });

  // The host holds each call at `held` until the page has aborted, then answers it as it does
  // for a request cancelled at that point.
  it.each([
    {
      held: '/ipc/http_create',
      late: () => json({ rid: 3 }),
      form: false,
      calls: ['/ipc/http_create', '/ipc/http_cancel'],
    },
    {
      held: '/ipc/http_send',
      late: () => refusal('request cancelled'),
      form: false,
      calls: ['/ipc/http_create', '/ipc/http_send?rid=3', '/ipc/http_cancel'],
    },
    {
      held: '/ipc/http_send_parts',
      late: () => refusal('request cancelled'),
      form: true,
      calls: ['/ipc/http_create', '/ipc/http_send_parts?rid=3', '/ipc/http_cancel'],
    },
  ])(
    'is cancelled in the host by its rid when stopped during $held, and never sent again',
    async ({ held, late, form, calls: expected }) => {
      let answer = (_response: Response) => {};
      const controller = new AbortController();
      const routes: Record<string, Answer> = {
        '/ipc/http_create': json({ rid: 3 }),
        '/ipc/http_send': json(head),
        '/ipc/http_send_parts': json(head),
        '/ipc/http_cancel': json(null),
      };
      routes[held] = () =>
        new Promise<Response>((resolve) => {
          answer = resolve;
          controller.abort();
        });
      const { host, calls } = wireHost(routes);

      const sending = host.http.fetch('https://api.vantrell.co/up', {
        method: 'POST',
        body: form ? formWithFile() : 'bytes',
        signal: controller.signal,
      });
      await vi.waitFor(() => expect(controller.signal.aborted).toBe(true));
      answer(late());

      await expect(sending).rejects.toBe('request cancelled');
      await vi.waitFor(() => expect(cancels(calls)).toHaveLength(1));
      expect(calls.map((c) => c.url)).toEqual(expected);
      expect(cancels(calls)[0]?.body).toBe('{"rid":3}');
    },
  );

  it('fails the body being read when stopped after the head, and tells the host', async () => {
    const controller = new AbortController();
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 4 }),
      '/ipc/http_send': json(head),
      '/ipc/http_cancel': json(null),
      '/ipc/http_body': () => new Response(new ReadableStream({}), { status: 200 }),
    });
    const response = await host.http.fetch('https://api.vantrell.co/up', {
      signal: controller.signal,
    });
    const reading = response.text();

    controller.abort();

    await expect(reading).rejects.toBe('request cancelled');
    expect(cancels(calls).map((c) => c.body)).toEqual(['{"rid":4}']);
  });

  it('leaves a request that has ended alone', async () => {
    const controller = new AbortController();
    const { host, calls } = wireHost({
      '/ipc/http_create': json({ rid: 5 }),
      '/ipc/http_send': json(head),
      '/ipc/http_body': () => new Response('{}', { status: 200 }),
    });
    const response = await host.http.fetch('https://api.vantrell.co/up', {
      signal: controller.signal,
    });
    await response.json();

    controller.abort();

    expect(cancels(calls)).toEqual([]);
  });
});
