// The host as the web view reaches it: every call is a fetch to the host's own origin, which the
// host answers itself.

import { concatChunks, CANCELLED, createHttpResponse, prepareForm, prepareRequest } from './http';
import type { PreparedForm, PreparedRequest, ResponseHead } from './http';
import { createHandedFiles, handedIdOf } from './handedFiles';
import { HOST_CALLS } from './hostApi';
import { FAILURE_KIND_HEADER, failureText, hostFailure, isHostFailure } from './hostFailure';
import type {
  HeaderPair,
  HostApi,
  HostCall,
  HostCommand,
  HostCommands,
  HostRawCall,
  HttpBridge,
} from './hostApi';

export const HOST_ORIGIN = 'vantrell://localhost';

// A request ready for the host: a body of bytes, or a form whose files the host may read itself.
type Prepared = PreparedRequest | PreparedForm;

export interface ChannelOptions {
  /** The fetch to use; the page's own by default. */
  fetch?: typeof fetch;
  /**
   * Prefix of every call URL. Empty when the page is served by the host itself; the development
   * server's page must name the host's origin.
   */
  base?: string;
}

function defaultBase(): string {
  return globalThis.location?.protocol === 'vantrell:' ? '' : HOST_ORIGIN;
}

// Every call is a POST to this path and the call's name, under the host's origin.
const CALL_PATH = '/ipc/';

/** The path of a call. */
export function callPath(call: HostCall): string {
  return `${CALL_PATH}${call}`;
}

/** The path of a raw call, with its numbers in the query in the order the host reads them. */
export function rawCallPath<C extends HostRawCall>(call: C, query: HostCommands[C]['raw']): string {
  const max = 'max' in query ? `&max=${query.max}` : '';
  return `${callPath(call)}?rid=${query.rid}${max}`;
}

type Post = (path: string, body: BodyInit) => Promise<Response>;

function createPost(options: ChannelOptions): Post {
  const doFetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const base = options.base ?? defaultBase();
  return async (path, body) => {
    try {
      return await doFetch(`${base}${path}`, { method: 'POST', body });
    } catch (error) {
      // The channel itself failed; that is a host failure, so it travels as text too.
      throw failureText(error);
    }
  };
}

// Any answer but 200 carries the host's refusal as plain text, and its kind in a header when the
// host named one.
async function ensureAccepted(response: Response): Promise<Response> {
  if (response.status === 200) return response;
  throw hostFailure(await response.text(), response.headers.get(FAILURE_KIND_HEADER));
}

async function readJson(response: Response): Promise<unknown> {
  const text = await (await ensureAccepted(response)).text();
  return text === '' ? null : JSON.parse(text);
}

// The page takes a response body from the host a window at a time and asks for the next only
// once it has read the last: the web view drains whatever it is answered as fast as it can into
// the host's memory, so a whole body answered at once would pile up there however slowly the
// page reads. A window shorter than this is the body's last.
export const BODY_WINDOW = 4 * 1024 * 1024;

// The host parses a request's JSON header on its window's thread and refuses one longer than this
// unread; a form whose parts would not fit goes as bytes instead.
export const MAX_HEADER_BYTES = 1024 * 1024;

// A request as http_request takes it; the body's bytes, if any, travel beside it.
interface RequestHeader {
  method: string;
  url: string;
  headers: HeaderPair[];
  body: 'none' | 'bytes' | 'parts';
  parts?: PartReference[];
}

// A body part as the host takes it: text, or a file it may read from disk.
type PartReference =
  | { text: string }
  | { file: { id: number } | { name: string; size: number; lastModified: number } };

async function partOf(piece: string | File): Promise<PartReference> {
  if (typeof piece === 'string') return { text: piece };
  const id = await handedIdOf(piece);
  if (id !== null) return { file: { id } };
  return { file: { name: piece.name, size: piece.size, lastModified: piece.lastModified } };
}

// The header with its length behind it (4 bytes, little-endian). The host reads a request frame
// from its end, so the body's bytes go first and stay where the host received them.
function headerTrailer(header: RequestHeader): Uint8Array<ArrayBuffer> {
  const json = new TextEncoder().encode(JSON.stringify(header));
  const trailer = new Uint8Array(json.byteLength + 4);
  trailer.set(json);
  new DataView(trailer.buffer).setUint32(json.byteLength, json.byteLength, true);
  return trailer;
}

// One typed-array frame: a Blob or FormData as a request body crashes the web view.
function requestFrame(trailer: Uint8Array, body: Uint8Array | null): Uint8Array<ArrayBuffer> {
  if (body === null) return trailer as Uint8Array<ArrayBuffer>;
  const frame = new Uint8Array(body.byteLength + trailer.byteLength);
  frame.set(body);
  frame.set(trailer, body.byteLength);
  return frame;
}

// Each request gets its number here, so the page can cancel it before the host has answered. One
// page's numbers never repeat; a random start keeps them apart from those of a page before it.
let nextRid = Math.floor(Math.random() * 2 ** 52);

// The host's answer when a form names a file it does not hold: nothing was sent.
const SEND_AS_BYTES = Symbol('send as bytes');

type Reader = ReadableStreamDefaultReader<Uint8Array>;

// Reads the head that leads an answer (its length, 4 bytes little-endian, then its JSON); the
// bytes read past it are the body's first.
async function readHead(reader: Reader): Promise<{ head: unknown; rest: Uint8Array }> {
  let buffered: Uint8Array = new Uint8Array(0);
  for (;;) {
    if (buffered.byteLength >= 4) {
      const length = new DataView(buffered.buffer, buffered.byteOffset, 4).getUint32(0, true);
      if (buffered.byteLength >= 4 + length) {
        const json = new TextDecoder().decode(buffered.subarray(4, 4 + length));
        return { head: JSON.parse(json) as unknown, rest: buffered.subarray(4 + length) };
      }
    }
    const { done, value } = await reader.read();
    if (done) throw 'the answer ended before its head';
    buffered = buffered.byteLength === 0 ? value : concatChunks([buffered, value]);
  }
}

// One request through the host's bridge, named by its number from start to end: sent (once, or
// again as bytes when the host asks for them), its body read window after window, or cancelled
// at any point.
function createExchange(post: Post, invoke: HostApi['invoke']) {
  const rid = nextRid++;
  let cancelled = false;
  let reader: Reader | null = null;
  // The first window's bytes read along with the head.
  let rest: Uint8Array = new Uint8Array(0);

  // A stream that broke only says so; the host knows why.
  const broken = async (): Promise<never> => {
    if (cancelled) throw CANCELLED;
    const reason = await invoke(HOST_CALLS.httpBodyError, { rid }).catch(() => null);
    if (reason === null || reason.message === '') throw 'response body failed';
    throw hostFailure(reason.message, reason.kind);
  };

  const open = async (response: Response): Promise<Reader> => {
    // A cancel that came while the call was on its way had no reader to stop.
    if (cancelled) {
      await response.body?.cancel().catch(() => undefined);
      throw CANCELLED;
    }
    await ensureAccepted(response);
    if (!response.body) throw 'the host answered without a body';
    reader = response.body.getReader();
    return reader;
  };

  // Sends the request; answers its head, or SEND_AS_BYTES.
  const send = async (
    frame: Uint8Array<ArrayBuffer>,
  ): Promise<ResponseHead | typeof SEND_AS_BYTES> => {
    // A stopped request is never sent, in any form.
    if (cancelled) throw CANCELLED;
    const answer = await open(
      await post(rawCallPath(HOST_CALLS.httpRequest, { rid, max: BODY_WINDOW }), frame),
    );
    let head: unknown;
    try {
      ({ head, rest } = await readHead(answer));
    } catch (failure) {
      if (cancelled) throw CANCELLED;
      // An answer cut short is the host's own text; a stream that broke asks the host why.
      if (isHostFailure(failure)) throw failure;
      return broken();
    }
    if ((head as { sendAsBytes?: boolean }).sendAsBytes === true) return SEND_AS_BYTES;
    return head as ResponseHead;
  };

  // Reads the current window to its end into `chunks`; answers how many bytes it held.
  const readWindow = async (window: Reader, chunks: Uint8Array[]): Promise<number> => {
    let length = 0;
    try {
      for (;;) {
        const { done, value } = await window.read();
        if (cancelled) throw CANCELLED;
        if (done) return length;
        chunks.push(value);
        length += value.byteLength;
      }
    } catch {
      return broken();
    }
  };

  const readAll = async (): Promise<Uint8Array<ArrayBuffer>> => {
    if (cancelled || reader === null) throw CANCELLED;
    const chunks: Uint8Array[] = [rest];
    let length = rest.byteLength + (await readWindow(reader, chunks));
    while (length === BODY_WINDOW) {
      if (cancelled) throw CANCELLED;
      const window = await open(
        await post(rawCallPath(HOST_CALLS.httpBody, { rid, max: BODY_WINDOW }), ''),
      );
      length = await readWindow(window, chunks);
    }
    return concatChunks(chunks);
  };

  const cancel = async (): Promise<void> => {
    if (cancelled) return;
    cancelled = true;
    await reader?.cancel().catch(() => undefined);
    // The request may already have ended, or not have reached the host yet: the host stops it,
    // or refuses it when it comes.
    await invoke(HOST_CALLS.httpCancel, { rid }).catch(() => undefined);
  };

  return { send, readAll, cancel };
}

export function createHost(options: ChannelOptions = {}): HostApi {
  const post = createPost(options);

  const invoke = async <C extends HostCommand>(
    command: C,
    args: HostCommands[C]['args'],
  ): Promise<HostCommands[C]['result']> =>
    (await readJson(
      await post(callPath(command), JSON.stringify(args)),
    )) as HostCommands[C]['result'];

  const files = createHandedFiles(
    () => invoke(HOST_CALLS.handedFiles, {}),
    async (id) => {
      const response = await ensureAccepted(
        await post(rawCallPath(HOST_CALLS.handedFileRead, { rid: id }), ''),
      );
      const parts: Uint8Array<ArrayBuffer>[] = [];
      if (!response.body) return parts;
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return parts;
        parts.push(value);
      }
    },
    (file) => invoke(HOST_CALLS.handedFileType, file),
  );

  // Sends a request and answers with its head. A form's files that the user handed to the program
  // go from the disk straight into the request, their bytes never in the page; the host asks for
  // the bytes of any other file (made by the page, say), which are then read once and sent.
  const send = async (
    exchange: ReturnType<typeof createExchange>,
    request: Prepared,
  ): Promise<ResponseHead> => {
    const { method, url, headers } = request;
    const sendFrame = async (frame: Uint8Array<ArrayBuffer>) => {
      const head = await exchange.send(frame);
      // Only parts can name a file the host does not hold.
      if (head === SEND_AS_BYTES) throw 'the host asked again for bytes it was sent';
      return head;
    };
    if (!('pieces' in request)) {
      const { body } = request;
      const kind = body === null ? 'none' : 'bytes';
      return sendFrame(requestFrame(headerTrailer({ method, url, headers, body: kind }), body));
    }
    const { pieces } = request;
    const parts = await Promise.all(pieces.map(partOf));
    const trailer = headerTrailer({ method, url, headers, body: 'parts', parts });
    if (trailer.byteLength - 4 <= MAX_HEADER_BYTES) {
      const head = await exchange.send(trailer);
      if (head !== SEND_AS_BYTES) return head;
    }
    // Each file is read once, and the form's bytes are written once, with the header behind them.
    const readable = await Promise.all(
      pieces.map((piece) =>
        typeof piece === 'string' ? Promise.resolve(piece) : files.readable(piece),
      ),
    );
    const bytesTrailer = headerTrailer({ method, url, headers, body: 'bytes' });
    return sendFrame(new Uint8Array(await new Blob([...readable, bytesTrailer]).arrayBuffer()));
  };

  const http: HttpBridge = {
    async fetch(url, init = {}) {
      const { signal } = init;
      if (signal?.aborted) throw CANCELLED;
      const form = init.body instanceof FormData ? prepareForm(url, init, init.body) : null;
      const request: Prepared = form?.pieces.some((piece) => piece instanceof File)
        ? form
        : await prepareRequest(url, init);
      if (signal?.aborted) throw CANCELLED;
      const exchange = createExchange(post, invoke);
      // From here an abort cancels the request in the host, whether it is on its way there, being
      // sent, or its answer is being read.
      const stop = () => void exchange.cancel();
      const release = () => signal?.removeEventListener('abort', stop);
      signal?.addEventListener('abort', stop, { once: true });
      let head: ResponseHead;
      try {
        head = await send(exchange, request);
      } catch (failure) {
        release();
        if (signal?.aborted) {
          await exchange.cancel();
          throw CANCELLED;
        }
        throw failure;
      }
      return createHttpResponse(head, {
        readAll: () => exchange.readAll().finally(release),
        cancel: () => {
          release();
          return exchange.cancel();
        },
      });
    },
  };

  return { invoke, http, files } satisfies HostApi;
}
