import type { HandedFileInfo, HandedFiles, PageFileInfo } from './handedFiles';

// The one contract between the interface and the native host. The real host and the fake used by
// tests both satisfy `HostApi`, so neither can drift from what the other promises.

/** A header as a name and value pair; a name may occur several times. */
export type HeaderPair = [name: string, value: string];

/**
 * The name of every host call, written once; the host names the same calls in
 * host/src/lib/commands.h.
 */
export const HOST_CALLS = {
  httpRequest: 'http_request',
  httpBody: 'http_body',
  httpBodyError: 'http_body_error',
  httpCancel: 'http_cancel',
  storeCredentials: 'store_credentials',
  getCredentials: 'get_credentials',
  deleteCredentials: 'delete_credentials',
  storeOpen: 'store_open',
  storeGetOpen: 'store_get_open',
  storeGet: 'store_get',
  storeSet: 'store_set',
  storeHas: 'store_has',
  storeDelete: 'store_delete',
  storeClear: 'store_clear',
  storeReset: 'store_reset',
  storeKeys: 'store_keys',
  storeValues: 'store_values',
  storeEntries: 'store_entries',
  storeLength: 'store_length',
  storeReload: 'store_reload',
  storeSave: 'store_save',
  handedFiles: 'handed_files',
  handedFileRead: 'handed_file_read',
  handedFileType: 'handed_file_type',
  unsentOpen: 'unsent_open',
  unsentAdd: 'unsent_add',
  unsentRemove: 'unsent_remove',
  unsentClear: 'unsent_clear',
  unsentHandBack: 'unsent_hand_back',
} as const;

/**
 * The event the host dispatches on the window when the user closes the window. A page that
 * cancels it asks the user itself, and closes the window from script if the user says so; the
 * host closes it at once otherwise, or when the page has not answered within two seconds.
 */
export const CLOSE_REQUESTED_EVENT = 'vantrell:close-requested';

/**
 * Every host call. A command takes JSON arguments and answers a JSON result; a raw call sends its
 * bytes as they are (a request's frame) and names what it is about by numbers in its URL (`raw`),
 * and its answer is a stream of bytes.
 */
export interface HostCommands {
  // The bridge, by the number the page gave its request: the request with its body and the first
  // window of the response body in one call, the body's further windows, why a body broke, and
  // the cancel.
  [HOST_CALLS.httpRequest]: { raw: { rid: number; max: number } };
  [HOST_CALLS.httpBody]: { raw: { rid: number; max: number } };
  /** Why a body broke: its text, and the kind the host named (null for none). */
  [HOST_CALLS.httpBodyError]: {
    args: { rid: number };
    result: { message: string; kind: string | null } | null;
  };
  [HOST_CALLS.httpCancel]: { args: { rid: number }; result: null };
  [HOST_CALLS.storeCredentials]: { args: { email: string; token: string }; result: null };
  [HOST_CALLS.getCredentials]: { args: { email: string }; result: string | null };
  [HOST_CALLS.deleteCredentials]: { args: { email: string }; result: null };
  // Key-value stores: `store_open` yields the store's id, which every other call names as `rid`.
  // Opening a name that is already open yields the same id.
  [HOST_CALLS.storeOpen]: {
    args: { name: string; autosave?: boolean; defaults?: Record<string, unknown> };
    result: number;
  };
  [HOST_CALLS.storeGetOpen]: { args: { name: string }; result: number | null };
  /** The value wrapped, so that a stored null differs from an absent key (null). */
  [HOST_CALLS.storeGet]: { args: { rid: number; key: string }; result: { value: unknown } | null };
  [HOST_CALLS.storeSet]: { args: { rid: number; key: string; value: unknown }; result: null };
  [HOST_CALLS.storeHas]: { args: { rid: number; key: string }; result: boolean };
  [HOST_CALLS.storeDelete]: { args: { rid: number; key: string }; result: boolean };
  [HOST_CALLS.storeClear]: { args: { rid: number }; result: null };
  [HOST_CALLS.storeReset]: { args: { rid: number }; result: null };
  [HOST_CALLS.storeKeys]: { args: { rid: number }; result: string[] };
  [HOST_CALLS.storeValues]: { args: { rid: number }; result: unknown[] };
  [HOST_CALLS.storeEntries]: { args: { rid: number }; result: [key: string, value: unknown][] };
  [HOST_CALLS.storeLength]: { args: { rid: number }; result: number };
  [HOST_CALLS.storeReload]: { args: { rid: number }; result: null };
  [HOST_CALLS.storeSave]: { args: { rid: number }; result: null };
  [HOST_CALLS.handedFiles]: { args: Record<string, never>; result: HandedFileInfo[] };
  /** One handed file's bytes, by the id the listing gave it. */
  [HOST_CALLS.handedFileRead]: { raw: { rid: number } };
  /** The platform's media type of a file the user picked; null for none, or a file not handed over. */
  [HOST_CALLS.handedFileType]: { args: PageFileInfo; result: string | null };
  // The uploads not sent yet, kept for the account signed in (ui/upload/unsentWork.ts, whose
  // types these results are; the host keeps `patient` as given).
  /** Binds the list to the account; answers with what an earlier run of it left. */
  [HOST_CALLS.unsentOpen]: { args: { account: string }; result: unknown[] };
  /** Keeps queued items; answers with the keys of those whose file the host cannot find again. */
  [HOST_CALLS.unsentAdd]: {
    args: {
      items: {
        key: string;
        file: { id: number } | PageFileInfo;
        patient: unknown;
        queuedAt: number;
      }[];
    };
    result: { notKept: string[] };
  };
  [HOST_CALLS.unsentRemove]: { args: { keys: string[] }; result: null };
  [HOST_CALLS.unsentClear]: { args: Record<string, never>; result: null };
  /** The kept items asked for, each with its file listed anew or what became of it. */
  [HOST_CALLS.unsentHandBack]: { args: { keys: string[] }; result: unknown[] };
}

export type HostCall = keyof HostCommands;

/** The calls with JSON arguments and a JSON result, which `invoke` makes. */
export type HostCommand = {
  [C in HostCall]: HostCommands[C] extends { args: unknown } ? C : never;
}[HostCall];

/** The calls whose bytes travel as they are. */
export type HostRawCall = Exclude<HostCall, HostCommand>;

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
