// The host as the web view reaches it: every call is a fetch to the host's own origin, which the
// host answers itself.

import { concatChunks, CANCELLED, createHttpResponse, prepareForm, prepareRequest } from './http';
import type { BodySource, PreparedForm, PreparedRequest, ResponseHead } from './http';
import { createHandedFiles, handedIdOf } from './handedFiles';
import { failureText } from './hostApi';
import type {
  HeaderPair,
  HostApi,
  HostCommand,
  HostCommands,
  HttpBridge,
  HttpRequestInit,
} from './hostApi';
import { piecesToBytes } from './multipart';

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

type Post = (path: string, body?: BodyInit, headers?: Record<string, string>) => Promise<Response>;

function createPost(options: ChannelOptions): Post {
  const doFetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const base = options.base ?? defaultBase();
  return async (path, body, headers) => {
    try {
      return await doFetch(`${base}${path}`, { method: 'POST', body, headers });
    } catch (error) {
      // The channel itself failed; that is a host failure, so it travels as text too.
      throw failureText(error);
    }
  };
}

// Any answer but 200 carries the host's refusal as plain text.
async function ensureAccepted(response: Response): Promise<Response> {
  if (response.status === 200) return response;
  throw await response.text();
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

function bodySource(post: Post, invoke: HostApi['invoke'], rid: number): BodySource {
  let cancelled = false;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;

  // Reads one window into `chunks` and says how many bytes it held.
  const readWindow = async (chunks: Uint8Array[]): Promise<number> => {
    const response = await post(`/ipc/http_body?rid=${rid}&max=${BODY_WINDOW}`, '');
    // A cancel that came while the window was asked for had no reader to stop.
    if (cancelled) {
      await response.body?.cancel().catch(() => undefined);
      throw CANCELLED;
    }
    await ensureAccepted(response);
    if (!response.body) return 0;
    reader = response.body.getReader();
    let length = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (cancelled) throw CANCELLED;
        if (done) return length;
        chunks.push(value);
        length += value.byteLength;
      }
    } catch {
      if (cancelled) throw CANCELLED;
      // The stream only says that it broke; the host knows why.
      const reason = await invoke('http_body_error', { rid }).catch(() => null);
      throw reason || 'response body failed';
    }
  };

  const readAll = async (): Promise<Uint8Array<ArrayBuffer>> => {
    const chunks: Uint8Array[] = [];
    for (;;) {
      if (cancelled) throw CANCELLED;
      if ((await readWindow(chunks)) < BODY_WINDOW) return concatChunks(chunks);
    }
  };

  const cancel = async (): Promise<void> => {
    if (cancelled) return;
    cancelled = true;
    await reader?.cancel().catch(() => undefined);
    // The request may already have ended; there is nothing left to stop then.
    await invoke('http_cancel', { rid }).catch(() => undefined);
  };

  return { readAll, cancel };
}

// A body part as the host takes it: text, or a file it may read from disk.
async function partOf(piece: string | File) {
  if (typeof piece === 'string') return { text: piece };
  const id = await handedIdOf(piece);
  if (id !== null) return { file: { id } };
  return { file: { name: piece.name, size: piece.size, lastModified: piece.lastModified } };
}

export function createHost(options: ChannelOptions = {}): HostApi {
  const post = createPost(options);

  const invoke = async <C extends HostCommand>(
    command: C,
    args: HostCommands[C]['args'],
  ): Promise<HostCommands[C]['result']> =>
    (await readJson(
      await post(`/ipc/${command}`, JSON.stringify(args)),
    )) as HostCommands[C]['result'];

  const files = createHandedFiles(
    () => invoke('handed_files', {}),
    async (id) => {
      const response = await ensureAccepted(await post(`/ipc/handed_file_read?rid=${id}`, ''));
      const parts: Uint8Array<ArrayBuffer>[] = [];
      if (!response.body) return parts;
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return parts;
        parts.push(value);
      }
    },
    (file) => invoke('handed_file_type', file),
  );

  // A request whose body the host has not sent yet; it answers with the response head.
  const create = async (method: string, url: string, headers: HeaderPair[]) =>
    (await invoke('http_create', { method, url, headers })).rid;
  const sendBytes = async (rid: number, body: Uint8Array<ArrayBuffer> | null) =>
    readJson(
      // An absent body and an empty one differ (a POST without a body gets Content-Length 0
      // from the host), and a fetch cannot say which it sent, so the header does.
      body === null
        ? await post(`/ipc/http_send?rid=${rid}`, undefined, { 'X-Vantrell-No-Body': '1' })
        : await post(`/ipc/http_send?rid=${rid}`, body),
    );
  // A form's files that the user handed to the program go from the disk straight into the
  // request; their bytes never come into the page.
  const sendParts = async (rid: number, pieces: readonly (string | File)[]) =>
    readJson(
      await post(
        `/ipc/http_send_parts?rid=${rid}`,
        JSON.stringify({ parts: await Promise.all(pieces.map(partOf)) }),
      ),
    );

  // Sends a request made with `create` and answers with its head. A form's files go from disk
  // when the host knows them.
  const send = async (
    rid: number,
    init: HttpRequestInit,
    request: Prepared,
  ): Promise<ResponseHead> => {
    if (!('pieces' in request)) return (await sendBytes(rid, request.body)) as ResponseHead;
    const { pieces } = request;
    try {
      return (await sendParts(rid, pieces)) as ResponseHead;
    } catch (refusal) {
      // A stopped request is not sent again in another form.
      if (init.signal?.aborted) throw refusal;
      // Files the host does not know (made by the page, say) go as bytes, as any body. A
      // request the host did send, and that failed, is gone: its failure stands.
      const bytes = await piecesToBytes(pieces, files.readable);
      return (await sendBytes(rid, bytes).catch((second: unknown) => {
        throw second === `request ${rid} not found` ? refusal : second;
      })) as ResponseHead;
    }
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
      const rid = await create(request.method, request.url, request.headers);
      const source = bodySource(post, invoke, rid);
      // From here the host holds the request: an abort cancels it there, whether its body is
      // still being sent or its answer is being read.
      const stop = () => void source.cancel();
      const release = () => signal?.removeEventListener('abort', stop);
      signal?.addEventListener('abort', stop, { once: true });
      let head: ResponseHead;
      try {
        if (signal?.aborted) throw CANCELLED;
        head = await send(rid, init, request);
      } catch (failure) {
        release();
        if (signal?.aborted) {
          await source.cancel();
          throw CANCELLED;
        }
        throw failure;
      }
      return createHttpResponse(head, {
        readAll: () => source.readAll().finally(release),
        cancel: () => {
          release();
          return source.cancel();
        },
      });
    },
  };

  return { invoke, http, files } satisfies HostApi;
}
