import type { HandedFileInfo, HandedFiles, PageFileInfo } from './handedFiles';

// The one contract between the interface and the native host. The real host and the fake used by
// tests both satisfy `HostApi`, so neither can drift from what the other promises.

/** A header as a name and value pair; a name may occur several times. */
export type HeaderPair = [name: string, value: string];

/**
 * A failure of the host itself. The host answers a failed call with plain text, never with an
 * `Error`, so callers can tell it apart from a service error.
 */
export type HostFailure = string;

export function isHostFailure(reason: unknown): reason is HostFailure {
  return typeof reason === 'string';
}

/** The text to show for any failure: a host failure as it stands, an error by its message. */
export function failureText(reason: unknown): string {
  if (isHostFailure(reason)) return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** Arguments and result of every named host command. */
export interface HostCommands {
  // The bridge's JSON calls, by the number the page gave its request. The request itself and its
  // body's windows travel as raw bytes (`http_request`, `http_body`), outside this list.
  http_body_error: { args: { rid: number }; result: string | null };
  http_cancel: { args: { rid: number }; result: null };
  store_credentials: { args: { email: string; token: string }; result: null };
  get_credentials: { args: { email: string }; result: string | null };
  delete_credentials: { args: { email: string }; result: null };
  // Key-value stores: `store_open` yields the store's id, which every other call names as `rid`.
  // Opening a name that is already open yields the same id.
  store_open: {
    args: { name: string; autosave?: boolean; defaults?: Record<string, unknown> };
    result: number;
  };
  store_get_open: { args: { name: string }; result: number | null };
  /** The value wrapped, so that a stored null differs from an absent key (null). */
  store_get: { args: { rid: number; key: string }; result: { value: unknown } | null };
  store_set: { args: { rid: number; key: string; value: unknown }; result: null };
  store_has: { args: { rid: number; key: string }; result: boolean };
  store_delete: { args: { rid: number; key: string }; result: boolean };
  store_clear: { args: { rid: number }; result: null };
  store_reset: { args: { rid: number }; result: null };
  store_keys: { args: { rid: number }; result: string[] };
  store_values: { args: { rid: number }; result: unknown[] };
  store_entries: { args: { rid: number }; result: [key: string, value: unknown][] };
  store_length: { args: { rid: number }; result: number };
  store_reload: { args: { rid: number }; result: null };
  store_save: { args: { rid: number }; result: null };
  handed_files: { args: Record<string, never>; result: HandedFileInfo[] };
  /** The platform's media type of a file the user picked; null for none, or a file not handed over. */
  handed_file_type: { args: PageFileInfo; result: string | null };
}

export type HostCommand = keyof HostCommands;

/** What a request body may be. Form data is written as multipart bytes before it leaves. */
export type HttpBody = Uint8Array | ArrayBuffer | string | FormData;

export interface HttpRequestInit {
  method?: string;
  headers?: HeaderPair[] | Record<string, string>;
  body?: HttpBody;
  /**
   * Stops the request when aborted: one not sent yet is never sent, one under way is cancelled,
   * and either fails with "request cancelled".
   */
  signal?: AbortSignal;
}

/** A response whose head has arrived; the body is read on demand. */
export interface HttpResponse {
  /** True for statuses 200 to 299. */
  readonly ok: boolean;
  readonly status: number;
  readonly statusText: string;
  /** The final URL, after redirects. */
  readonly url: string;
  /** Every header pair in arrival order, set-cookie included. */
  readonly headers: readonly HeaderPair[];
  /** Case-insensitive lookup; several values are joined with ", "; null when absent. */
  header(name: string): string | null;
  /** The whole body. It is read once; later calls give the same bytes. */
  bytes(): Promise<Uint8Array<ArrayBuffer>>;
  arrayBuffer(): Promise<ArrayBuffer>;
  /** The body decoded as UTF-8. */
  text(): Promise<string>;
  /** The body parsed as JSON; text that is not JSON fails with the parser's error. */
  json(): Promise<unknown>;
  /** Stops the request; a body read in progress fails with "request cancelled". */
  cancel(): Promise<void>;
}

export interface HttpBridge {
  /**
   * Resolves once the response head has arrived; a refused or failed exchange rejects with text,
   * an aborted one with "request cancelled".
   */
  fetch(url: string, init?: HttpRequestInit): Promise<HttpResponse>;
}

export interface HostApi {
  /** Calls a named host command; a refusal rejects with the host's text. */
  invoke<C extends HostCommand>(
    command: C,
    args: HostCommands[C]['args'],
  ): Promise<HostCommands[C]['result']>;
  readonly http: HttpBridge;
  /** Files dropped on the window from the desktop. */
  readonly files: HandedFiles;
}
