import { describe, expect, it, vi } from 'vitest';

import { HandedFile } from './handedFiles';
import { HOST_CALLS } from './hostApi';
import type { HostApi } from './hostApi';
import { KindedFailure } from './hostFailure';
import { CANCELLED } from './http';
import {
  BODY_WINDOW,
  callPath,
  createHost,
  HOST_ORIGIN,
  MAX_HEADER_BYTES,
  rawCallPath,
} from './realHost';

// What the page sent over the channel, one entry per fetch.
interface WireCall {
  url: string;
  headers: Record<string, string>;
  body: BodyInit | null | undefined;
}

type Route = (url: string, body: BodyInit | null | undefined) => Response | Promise<Response>;
type Answer = Response | Promise<Response> | Route;

const HOST = 'vantrell://localhost';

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
    return typeof answer === 'function' ? answer(url, init?.body) : (await answer).clone();
  });
  return { host: createHost({ fetch, base }), calls };
}

// The class of a body, by its tag: the test's globals and the encoder's may be of other realms.
// Posts a form of a file made by the page, then a dropped one, with the patient between them
// when given. The dropped file is appended under a name, as the service client does: the form
// keeps a copy of it.
function postForm(host: HostApi, patientId?: string) {
  const form = new FormData();
  form.append('file', new File(['%PDF'], 'a.pdf', { type: 'application/pdf', lastModified: 7 }));
  if (patientId !== undefined) form.append('patientId', patientId);
  const dropped = new HandedFile({ id: 9, name: 'b.png', size: 3, lastModified: 8, type: null });
  form.append('file', dropped, dropped.name);
  return host.http.fetch('https://api.vantrell.co/up', { method: 'POST', body: form });
}

const kind = (value: unknown) => Object.prototype.toString.call(value).slice(8, -1);

const json = (value: unknown) => new Response(JSON.stringify(value), { status: 200 });
const refusal = (failure: string | KindedFailure) =>
  typeof failure === 'string'
    ? new Response(failure, { status: 400 })
    : new Response(failure.text, {
        status: 400,
        headers: { 'Vantrell-Failure-Kind': failure.kind },
      });
const decode = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const ridOf = (url: string) => Number(new URL(url, HOST).searchParams.get('rid'));

interface Framed {
  header: {
    method: string;
    url: string;
    headers: [string, string][];
    body: 'none' | 'bytes' | 'parts';
    parts?: ({ text: string } | { file: unknown })[];
  };
  bytes: Uint8Array;
}

// A request frame as the host reads it: the header's length in the last four bytes, the header
// before them, the body's bytes before that.
function unframe(body: BodyInit | null | undefined): Framed {
  expect(kind(body)).toBe('Uint8Array');
  const frame = body as Uint8Array;
  const end = frame.byteLength - 4;
  const length = new DataView(frame.buffer, frame.byteOffset + end, 4).getUint32(0, true);
  return {
    header: JSON.parse(decode(frame.subarray(end - length, end))) as Framed['header'],
    bytes: frame.subarray(0, end - length),
  };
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

// The head as the host frames it: its length, then its JSON.
function headFrame(value: unknown): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify(value));
  const frame = new Uint8Array(4 + text.byteLength);
  new DataView(frame.buffer).setUint32(0, text.byteLength, true);
  frame.set(text, 4);
  return frame;
}

function concat(...parts: Uint8Array[]): Uint8Array {
  const whole = new Uint8Array(parts.reduce((n, part) => n + part.byteLength, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.byteLength;
  }
  return whole;
}

// A stream of `bytes` in pieces of `piece` bytes; it breaks instead of giving the piece that
// would start at `failAt`.
function streamOf(bytes: Uint8Array, piece = 1 << 20, failAt?: number): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at === failAt) return controller.error(new TypeError('Load failed'));
      if (at >= bytes.byteLength) return controller.close();
      const next = Math.min(at + piece, bytes.byteLength);
      controller.enqueue(bytes.slice(at, next));
      at = next;
    },
  });
}

// The answer to http_request: the head, then the body's first window.
function answer(
  value: unknown = head,
  body: string | Uint8Array = '',
  options: { piece?: number; failAt?: number } = {},
): Response {
  const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  const stream = streamOf(concat(headFrame(value), bytes), options.piece, options.failAt);
  return new Response(stream, { status: 200 });
}

// The same answer, noting when the page lets go of its body.
function watchCancel(response: Response, onCancel: () => void): Response {
  const reader = response.body!.getReader();
  return new Response(
    new ReadableStream<Uint8Array>({
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) controller.close();
        else controller.enqueue(value);
      },
      cancel: onCancel,
    }),
    { status: response.status },
  );
}

const requests = (calls: WireCall[]) =>
  calls.filter((c) => c.url.startsWith(`${callPath(HOST_CALLS.httpRequest)}?`));
const cancels = (calls: WireCall[]) =>
  calls.filter((c) => c.url === callPath(HOST_CALLS.httpCancel));

describe('host calls', () => {
  it('posts the arguments as JSON to the command path and resolves with the JSON answer', async () => {
    const { host, calls } = wireHost({ [callPath(HOST_CALLS.getCredentials)]: json('tok-1') });
    await expect(host.invoke(HOST_CALLS.getCredentials, { email: 'a@b.example' })).resolves.toBe(
      'tok-1',
    );
    expect(calls).toEqual([
      { url: callPath(HOST_CALLS.getCredentials), headers: {}, body: '{"email":"a@b.example"}' },
    ]);
  });

  it('resolves an empty answer as null', async () => {
    const { host } = wireHost({
      [callPath(HOST_CALLS.deleteCredentials)]: new Response('', { status: 200 }),
    });
    await expect(
      host.invoke(HOST_CALLS.deleteCredentials, { email: 'a@b.example' }),
    ).resolves.toBeNull();
  });

  it('rejects with the plain text of a refusal, not an Error', async () => {
    const { host } = wireHost({
      [callPath(HOST_CALLS.getCredentials)]: refusal('Element not found.'),
    });
    const reason: unknown = await host
      .invoke(HOST_CALLS.getCredentials, { email: 'x' })
      .catch((e: unknown) => e);
    expect(reason).toBe('Element not found.');
  });

  it('turns a failure of the channel itself into text as well', async () => {
    const host = createHost({
      base: '',
      fetch: () => Promise.reject(new TypeError('Load failed')),
    });
    await expect(host.invoke(HOST_CALLS.getCredentials, { email: 'x' })).rejects.toBe(
      'Load failed',
    );
  });

  it('names a raw call by its number first, then the window, as the host reads its query', () => {
    expect(rawCallPath(HOST_CALLS.httpBody, { rid: 7, max: 9 })).toBe(
      `${callPath(HOST_CALLS.httpBody)}?rid=7&max=9`,
    );
    expect(rawCallPath(HOST_CALLS.handedFileRead, { rid: 3 })).toBe(
      `${callPath(HOST_CALLS.handedFileRead)}?rid=3`,
    );
  });

  it("addresses the host's origin unless the page is served by the host", async () => {
    const fetch = vi.fn((_input: RequestInfo | URL, _init?: RequestInit) =>
      Promise.resolve(json(null)),
    );
    await createHost({ fetch }).invoke(HOST_CALLS.httpCancel, { rid: 1 });
    expect(fetch.mock.calls[0]?.[0]).toBe(`${HOST_ORIGIN}${callPath(HOST_CALLS.httpCancel)}`);

    vi.stubGlobal('location', { protocol: 'vantrell:' });
    await createHost({ fetch }).invoke(HOST_CALLS.httpCancel, { rid: 1 });
    expect(fetch.mock.calls[1]?.[0]).toBe(callPath(HOST_CALLS.httpCancel));
  });
});

describe('HTTP bridge over the channel', () => {
  it('makes one call: the request framed with its body as bytes, answered by the head and the body', async () => {
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: () => answer(head, '{"id":"f1"}'),
    });

    const response = await host.http.fetch('https://api.vantrell.co/api/x', {
      method: 'POST',
      headers: [['X-Test', '1']],
      body: '{"a":"é"}',
    });
    expect(calls).toHaveLength(1);
    const rid = ridOf(calls[0]!.url);
    expect(Number.isSafeInteger(rid)).toBe(true);
    expect(calls[0]?.url).toBe(rawCallPath(HOST_CALLS.httpRequest, { rid, max: BODY_WINDOW }));
    expect(calls[0]?.headers).toEqual({});
    const { header, bytes } = unframe(calls[0]?.body);
    expect(header).toEqual({
      method: 'POST',
      url: 'https://api.vantrell.co/api/x',
      headers: [['X-Test', '1']],
      body: 'bytes',
    });
    expect(decode(bytes)).toBe('{"a":"é"}');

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
    expect(calls).toHaveLength(1);
  });

  it.each([
    { piece: 1, why: 'a byte at a time' },
    { piece: 3, why: "pieces that split the head's length" },
    { piece: 150, why: 'a piece that holds the head and part of the body' },
    { piece: 1 << 20, why: 'all in one piece' },
  ])('reads the head and the body from an answer cut into $why', async ({ piece }) => {
    const body = 'é'.repeat(100);
    const { host } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: () => answer(head, body, { piece }),
    });
    const response = await host.http.fetch('https://api.vantrell.co/x');
    expect(response.status).toBe(201);
    expect(await response.text()).toBe(body);
  });

  it('gives each request a number of its own', async () => {
    const { host, calls } = wireHost({ [callPath(HOST_CALLS.httpRequest)]: () => answer() });
    await Promise.all([1, 2, 3].map(() => host.http.fetch('https://api.vantrell.co/x')));
    expect(new Set(calls.map((c) => ridOf(c.url))).size).toBe(3);
  });

  it('tells a request without a body from one with an empty body', async () => {
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: () => answer({ ...head, status: 404 }),
    });
    const bodiless = await host.http.fetch('https://api.vantrell.co/a');
    expect(bodiless.ok).toBe(false);
    const none = unframe(calls[0]?.body);
    expect(none.header).toMatchObject({ method: 'GET', headers: [], body: 'none' });
    expect(none.bytes.byteLength).toBe(0);

    await host.http.fetch('https://api.vantrell.co/a', { method: 'POST', body: new Uint8Array() });
    const empty = unframe(calls[1]?.body);
    expect(empty.header.body).toBe('bytes');
    expect(empty.bytes.byteLength).toBe(0);
  });

  it("sends a form's files as references for the host to read from disk, with the text around them", async () => {
    const { host, calls } = wireHost({ [callPath(HOST_CALLS.httpRequest)]: () => answer() });
    const response = await postForm(host, 'p1');
    expect(response.status).toBe(201);

    expect(calls).toHaveLength(1);
    const { header, bytes } = unframe(calls[0]?.body);
    expect(bytes.byteLength).toBe(0);
    expect(header.body).toBe('parts');
    expect(header.headers).toEqual([
      ['Content-Type', expect.stringMatching(/^multipart\/form-data; boundary=/) as string],
    ]);
    const parts = header.parts ?? [];
    expect(parts.map((part) => ('file' in part ? part.file : 'text'))).toEqual([
      'text',
      { name: 'a.pdf', size: 4, lastModified: 7 },
      'text',
      { id: 9 },
      'text',
    ]);
    expect(parts[0]).toEqual({ text: expect.stringContaining('filename="a.pdf"') as string });
  });

  it('sends the form as bytes under the same number when the host asks, reading each file once', async () => {
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: (_url, body) =>
        unframe(body).header.body === 'parts' ? answer({ sendAsBytes: true }) : answer(),
      [callPath(HOST_CALLS.handedFileRead)]: () => new Response('PNG', { status: 200 }),
    });
    const response = await postForm(host);
    expect(response.status).toBe(201);

    expect(calls.map((c) => c.url.split('?')[0])).toEqual([
      callPath(HOST_CALLS.httpRequest),
      callPath(HOST_CALLS.handedFileRead),
      callPath(HOST_CALLS.httpRequest),
    ]);
    expect(ridOf(calls[2]!.url)).toBe(ridOf(calls[0]!.url));
    const { header, bytes } = unframe(calls[2]?.body);
    expect(header.body).toBe('bytes');
    expect(header.parts).toBeUndefined();
    const text = decode(bytes);
    expect(text).toContain('filename="a.pdf"');
    expect(text).toContain('%PDF');
    expect(text).toContain('filename="b.png"');
    expect(text).toContain('PNG');
  });

  it('keeps the failure of a form the host did send, with its kind, and sends it no other way', async () => {
    const changed = new KindedFailure(
      'the file changed on disk since it was chosen',
      'file_changed',
    );
    const { host, calls } = wireHost({ [callPath(HOST_CALLS.httpRequest)]: refusal(changed) });
    const form = new FormData();
    form.append('file', new File(['%PDF'], 'a.pdf'));
    await expect(
      host.http.fetch('https://api.vantrell.co/up', { method: 'POST', body: form }),
    ).rejects.toEqual(changed);
    expect(calls).toHaveLength(1);
  });

  it('hands a kind it does not know on as plain text', async () => {
    const { host } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: new Response('odd', {
        status: 400,
        headers: { 'Vantrell-Failure-Kind': 'not_a_kind' },
      }),
    });
    await expect(host.http.fetch('https://api.vantrell.co/')).rejects.toBe('odd');
  });

  it('sends a form whose parts would not fit the header as bytes from the start', async () => {
    const { host, calls } = wireHost({ [callPath(HOST_CALLS.httpRequest)]: () => answer() });
    const form = new FormData();
    form.append('note', 'x'.repeat(MAX_HEADER_BYTES));
    form.append('file', new File(['%PDF'], 'a.pdf'));
    await host.http.fetch('https://api.vantrell.co/up', { method: 'POST', body: form });
    expect(calls).toHaveLength(1);
    const { header, bytes } = unframe(calls[0]?.body);
    expect(header.body).toBe('bytes');
    expect(bytes.byteLength).toBeGreaterThan(MAX_HEADER_BYTES);
  });

  it('passes a refusal on as text', async () => {
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: refusal(
        'url not allowed on the configured scope: https://x.example/',
      ),
    });
    await expect(host.http.fetch('https://x.example/')).rejects.toBe(
      'url not allowed on the configured scope: https://x.example/',
    );
    expect(calls).toHaveLength(1);
  });

  it.each([
    {
      known: { message: 'Connection reset by peer', kind: 'no_answer' },
      expected: new KindedFailure('Connection reset by peer', 'no_answer'),
    },
    { known: { message: 'odd', kind: null }, expected: 'odd' },
    { known: null, expected: 'response body failed' },
  ])('asks the host why a body broke midway ($expected)', async ({ known, expected }) => {
    let rid = 0;
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: (url) => {
        rid = ridOf(url);
        // The answer breaks after the head and the body's first piece.
        return answer(head, 'part one, part two', { piece: 200, failAt: 200 });
      },
      [callPath(HOST_CALLS.httpBodyError)]: json(known),
    });
    const response = await host.http.fetch('https://api.vantrell.co/big');
    await expect(response.bytes()).rejects.toEqual(expected);
    expect(calls.at(-1)).toMatchObject({
      url: callPath(HOST_CALLS.httpBodyError),
      body: JSON.stringify({ rid }),
    });
  });

  it('cancels a body being read: the read fails and the host is told', async () => {
    let resume = () => {};
    let pulled = false;
    let open = true;
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: () =>
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(concat(headFrame(head), new TextEncoder().encode('first')));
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
      [callPath(HOST_CALLS.httpCancel)]: json(null),
    });
    const response = await host.http.fetch('https://api.vantrell.co/slow');
    const reading = response.bytes();
    await vi.waitFor(() => expect(pulled).toBe(true));
    await response.cancel();
    resume();

    await expect(reading).rejects.toBe(CANCELLED);
    expect(open).toBe(false);
    expect(calls.at(-1)).toMatchObject({
      url: callPath(HOST_CALLS.httpCancel),
      body: JSON.stringify({ rid: ridOf(calls[0]!.url) }),
    });
  });

  it('cancels before the body is read: nothing more is read', async () => {
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: () => answer(head, 'unread'),
      [callPath(HOST_CALLS.httpCancel)]: json(null),
    });
    const response = await host.http.fetch('https://api.vantrell.co/x');
    await response.cancel();
    await expect(response.text()).rejects.toBe(CANCELLED);
    expect(calls.map((c) => c.url.split('?')[0])).toEqual([
      callPath(HOST_CALLS.httpRequest),
      callPath(HOST_CALLS.httpCancel),
    ]);
  });

  describe('a body read window after window', () => {
    // The host's side of a windowed body: the answer to the request holds the head and the first
    // `max` bytes of `body`, each http_body the next `max`, in pieces. Notes any window asked for
    // before the page had read the last one to its end.
    function bridged(body: Uint8Array, failInWindow?: number) {
      let offset = 0;
      let windows = 0;
      let reading = false;
      const overlapping: number[] = [];
      const window = (url: string, lead: Uint8Array) => {
        const max = Number(new URL(url, HOST).searchParams.get('max'));
        const index = windows++;
        if (reading) overlapping.push(index);
        reading = true;
        const end = Math.min(offset + max, body.length);
        let at = offset;
        offset = end;
        let led = false;
        return new Response(
          new ReadableStream<Uint8Array>({
            pull(controller) {
              if (!led) {
                led = true;
                if (lead.byteLength > 0) return controller.enqueue(lead);
              }
              if (index === failInWindow && at > end - max / 2) {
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
      };
      const wire = wireHost({
        [callPath(HOST_CALLS.httpRequest)]: (url) => window(url, headFrame(head)),
        [callPath(HOST_CALLS.httpBodyError)]: json({
          message: 'Connection reset by peer',
          kind: null,
        }),
        [callPath(HOST_CALLS.httpBody)]: (url) => window(url, new Uint8Array()),
      });
      const bodyCalls = () =>
        wire.calls.filter((c) => c.url.startsWith(`${callPath(HOST_CALLS.httpBody)}?`));
      return { ...wire, overlapping, bodyCalls };
    }

    const numbered = (length: number) => {
      const bytes = new Uint8Array(length);
      for (let i = 0; i < length; i++) bytes[i] = i % 251;
      return bytes;
    };
    // A deep comparison of megabytes would take minutes.
    const same = (a: Uint8Array, b: Uint8Array) =>
      a.length === b.length && a.every((byte, i) => byte === b[i]);

    it.each([
      { length: 2 * BODY_WINDOW + 12345, more: 2, why: 'a body of more than two windows' },
      { length: 2 * BODY_WINDOW, more: 2, why: 'a body ending on an edge (one more window)' },
      { length: BODY_WINDOW - 1, more: 0, why: 'a body that comes whole with the head' },
      { length: 0, more: 0, why: 'an empty body' },
    ])('reads $why whole and in order', async ({ length, more }) => {
      const body = numbered(length);
      const { host, calls, overlapping, bodyCalls } = bridged(body);
      const response = await host.http.fetch('https://api.vantrell.co/api/files/f1/download');
      expect(same(await response.bytes(), body)).toBe(true);
      const rid = ridOf(calls[0]!.url);
      expect(bodyCalls().map((c) => c.url)).toEqual(
        Array<string>(more).fill(rawCallPath(HOST_CALLS.httpBody, { rid, max: BODY_WINDOW })),
      );
      expect(overlapping).toEqual([]);
    });

    it('breaks on a failure in a later window and asks the host why', async () => {
      const { host, calls, bodyCalls } = bridged(numbered(3 * BODY_WINDOW), 1);
      const response = await host.http.fetch('https://api.vantrell.co/big');
      await expect(response.bytes()).rejects.toBe('Connection reset by peer');
      expect(bodyCalls()).toHaveLength(1);
      expect(calls.at(-1)).toMatchObject({
        url: callPath(HOST_CALLS.httpBodyError),
        body: JSON.stringify({ rid: ridOf(calls[0]!.url) }),
      });
    });

    it('cancels between windows: the window asked for meanwhile is dropped and the host told', async () => {
      let answerSecond = (_response: Response) => {};
      let secondCancelled = false;
      let windows = 0;
      const { host, calls } = wireHost({
        [callPath(HOST_CALLS.httpRequest)]: () => answer(head, new Uint8Array(BODY_WINDOW)),
        [callPath(HOST_CALLS.httpCancel)]: json(null),
        [callPath(HOST_CALLS.httpBody)]: () => {
          windows++;
          return new Promise<Response>((resolve) => (answerSecond = resolve));
        },
      });
      const response = await host.http.fetch('https://api.vantrell.co/big');
      const reading = response.bytes();
      await vi.waitFor(() => expect(windows).toBe(1));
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

      await expect(reading).rejects.toBe(CANCELLED);
      expect(secondCancelled).toBe(true);
      expect(cancels(calls)).toEqual([
        {
          url: callPath(HOST_CALLS.httpCancel),
          headers: {},
          body: JSON.stringify({ rid: ridOf(calls[0]!.url) }),
        },
      ]);
      expect(windows).toBe(1);
    });
  });
});

describe('a request stopped through its signal', () => {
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
    ).rejects.toBe(CANCELLED);
    expect(calls).toEqual([]);
  });

  // The host holds the request's answer until the page has aborted, then answers as it does for
  // a request cancelled at that point, or as it would had the cancel come too late.
  it.each([
    { late: () => refusal(CANCELLED), form: false, why: 'the host stopped it' },
    { late: () => answer(head, 'body'), form: false, why: 'its head was on the way already' },
    { late: () => answer({ sendAsBytes: true }), form: true, why: 'the host asked for bytes' },
  ])(
    'is cancelled in the host by its number while its answer is awaited ($why), and never sent again',
    async ({ late, form }) => {
      let answerLate = (_response: Response) => {};
      let lateBodyCancelled = false;
      const controller = new AbortController();
      const { host, calls } = wireHost({
        [callPath(HOST_CALLS.httpRequest)]: () =>
          new Promise<Response>((resolve) => {
            answerLate = resolve;
            controller.abort();
          }),
        [callPath(HOST_CALLS.httpCancel)]: json(null),
      });

      const sending = host.http.fetch('https://api.vantrell.co/up', {
        method: 'POST',
        body: form ? formWithFile() : 'bytes',
        signal: controller.signal,
      });
      await vi.waitFor(() => expect(cancels(calls)).toHaveLength(1));
      answerLate(watchCancel(late(), () => (lateBodyCancelled = true)));

      await expect(sending).rejects.toBe(CANCELLED);
      expect(calls.map((c) => c.url.split('?')[0])).toEqual([
        callPath(HOST_CALLS.httpRequest),
        callPath(HOST_CALLS.httpCancel),
      ]);
      expect(cancels(calls)[0]?.body).toBe(JSON.stringify({ rid: ridOf(calls[0]!.url) }));
      expect(lateBodyCancelled).toBe(true);
    },
  );

  it("is not sent as bytes when stopped while the form's files are read for them", async () => {
    const controller = new AbortController();
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: () => answer({ sendAsBytes: true }),
      [callPath(HOST_CALLS.handedFileRead)]: () => {
        controller.abort();
        return new Response('PNG', { status: 200 });
      },
      [callPath(HOST_CALLS.httpCancel)]: json(null),
    });
    const form = new FormData();
    const dropped = new HandedFile({ id: 9, name: 'b.png', size: 3, lastModified: 8, type: null });
    form.append('file', dropped, dropped.name);

    await expect(
      host.http.fetch('https://api.vantrell.co/up', {
        method: 'POST',
        body: form,
        signal: controller.signal,
      }),
    ).rejects.toBe(CANCELLED);
    expect(requests(calls)).toHaveLength(1);
    expect(cancels(calls).map((c) => c.body)).toEqual([
      JSON.stringify({ rid: ridOf(calls[0]!.url) }),
    ]);
  });

  it('fails the body being read when stopped after the head, and tells the host', async () => {
    const controller = new AbortController();
    const { host, calls } = wireHost({
      // The head, and a body that never comes.
      [callPath(HOST_CALLS.httpRequest)]: () =>
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(headFrame(head));
            },
          }),
          { status: 200 },
        ),
      [callPath(HOST_CALLS.httpCancel)]: json(null),
    });
    const response = await host.http.fetch('https://api.vantrell.co/up', {
      signal: controller.signal,
    });
    const reading = response.text();

    controller.abort();

    await expect(reading).rejects.toBe(CANCELLED);
    expect(cancels(calls).map((c) => c.body)).toEqual([
      JSON.stringify({ rid: ridOf(calls[0]!.url) }),
    ]);
  });

  it('leaves a request that has ended alone', async () => {
    const controller = new AbortController();
    const { host, calls } = wireHost({
      [callPath(HOST_CALLS.httpRequest)]: () => answer(head, '{}'),
    });
    const response = await host.http.fetch('https://api.vantrell.co/up', {
      signal: controller.signal,
    });
    await response.json();

    controller.abort();

    expect(cancels(calls)).toEqual([]);
  });
});
