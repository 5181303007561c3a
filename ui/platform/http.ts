// The parts of an HTTP exchange that the real bridge and the fake share, so both turn bodies into
// bytes and answer header lookups the same way.

import type { HeaderPair, HttpRequestInit, HttpResponse } from './hostApi';
import { kindedFailure } from './hostFailure';
import { multipartPieces, piecesToBytes } from './multipart';
import type { ReadFile } from './multipart';

/** A request as it is handed to the host: bodies are bytes, or null for a bodiless request. */
export interface PreparedRequest {
  method: string;
  url: string;
  headers: HeaderPair[];
  body: Uint8Array<ArrayBuffer> | null;
}

export interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: HeaderPair[];
}

/** Where a response's body comes from: read to the end once, or abandoned. */
export interface BodySource {
  readAll(): Promise<Uint8Array<ArrayBuffer>>;
  cancel(): Promise<void>;
}

/** How a request the page stopped itself fails, in the words the host uses for one it stopped. */
export const CANCELLED = kindedFailure('cancelled');

function headerPairs(headers: HttpRequestInit['headers']): HeaderPair[] {
  if (!headers) return [];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [name, value]);
  return Object.entries(headers);
}

function hasHeader(headers: HeaderPair[], name: string): boolean {
  const wanted = name.toLowerCase();
  return headers.some(([n]) => n.toLowerCase() === wanted);
}

/** A form request before its body is written: the text of the form around its files. */
export interface PreparedForm extends Omit<PreparedRequest, 'body'> {
  pieces: (string | File)[];
}

export function prepareForm(url: string, init: HttpRequestInit, form: FormData): PreparedForm {
  const headers = headerPairs(init.headers);
  const { pieces, contentType } = multipartPieces(form);
  // As in a browser, a content type the caller chose wins over the generated one.
  if (!hasHeader(headers, 'content-type')) headers.push(['Content-Type', contentType]);
  return { method: init.method ?? 'GET', url, headers, pieces };
}

/** The request with its body as bytes; `readFile` makes a form's files readable. */
export async function prepareRequest(
  url: string,
  init: HttpRequestInit = {},
  readFile?: ReadFile,
): Promise<PreparedRequest> {
  const { body } = init;
  if (body instanceof FormData) {
    const { pieces, ...head } = prepareForm(url, init, body);
    return { ...head, body: await piecesToBytes(pieces, readFile) };
  }
  const headers = headerPairs(init.headers);
  let bytes: Uint8Array<ArrayBuffer> | null = null;
  if (typeof body === 'string') {
    bytes = new TextEncoder().encode(body);
  } else if (ArrayBuffer.isView(body)) {
    // A view of the caller's bytes, not a copy: an upload body can be 25 MiB.
    bytes = new Uint8Array(body.buffer as ArrayBuffer, body.byteOffset, body.byteLength);
  } else if (body !== undefined) {
    bytes = new Uint8Array(body);
  }
  return { method: init.method ?? 'GET', url, headers, body: bytes };
}

export function concatChunks(chunks: readonly Uint8Array[]): Uint8Array<ArrayBuffer> {
  let length = 0;
  for (const chunk of chunks) length += chunk.byteLength;
  const whole = new Uint8Array(length);
  let offset = 0;
  for (const chunk of chunks) {
    whole.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return whole;
}

export function lookupHeader(headers: readonly HeaderPair[], name: string): string | null {
  const wanted = name.toLowerCase();
  const values = headers.filter(([n]) => n.toLowerCase() === wanted).map(([, v]) => v);
  return values.length === 0 ? null : values.join(', ');
}

export function createHttpResponse(head: ResponseHead, source: BodySource): HttpResponse {
  // The body is read once and kept, so a caller may look at it as text and then as JSON.
  let whole: Promise<Uint8Array<ArrayBuffer>> | null = null;
  const bytes = () => (whole ??= source.readAll());
  const text = async () => new TextDecoder().decode(await bytes());
  const headers = head.headers.map(([n, v]): HeaderPair => [n, v]);
  return {
    ok: head.status >= 200 && head.status <= 299,
    status: head.status,
    statusText: head.statusText,
    url: head.url,
    headers,
    header: (name) => lookupHeader(headers, name),
    bytes,
    arrayBuffer: async () => (await bytes()).buffer,
    text,
    json: async () => JSON.parse(await text()) as unknown,
    cancel: () => source.cancel(),
  };
}
