// A host for tests: commands answer from handlers the test registers, and HTTP requests answer
// from scripted replies. Requests go through the same preparation as the real bridge, so a test
// sees the exact bytes and headers the host would get. The key-value stores answer from an
// in-memory store service with the host's rules, unless a test registers its own handlers.

import {
  CANCELLED,
  createHandedFiles,
  createHttpResponse,
  HOST_CALLS,
  kindedFailure,
  lookupHeader,
  prepareRequest,
} from '../platform';
import type {
  HostFailure,
  HeaderPair,
  HostApi,
  HostCommand,
  HostCommands,
  HandedFileInfo,
  HttpBridge,
  PageFileInfo,
  PreparedRequest,
  ReadFile,
} from '../platform';

export interface RecordedRequest extends PreparedRequest {
  /** Set once the caller cancelled the request. */
  cancelled: boolean;
  header(name: string): string | null;
  /** The body decoded as UTF-8, or null for a bodiless request. */
  bodyText(): string | null;
}

export interface FakeAnswer {
  status?: number;
  statusText?: string;
  /** The final URL; the request's URL by default. */
  url?: string;
  headers?: HeaderPair[];
  body?: string | Uint8Array;
  /** Reading the body fails with this, as a connection lost midway would. */
  bodyFailure?: HostFailure;
}

/** The exchange could not be performed: the request rejects with this, text or text and kind. */
export interface FakeRefusal {
  reject: HostFailure;
}

export type FakeOutcome = FakeAnswer | FakeRefusal;
export type FakeReply =
  FakeOutcome | ((request: RecordedRequest) => FakeOutcome | Promise<FakeOutcome>);
export type RequestMatch = string | RegExp | ((request: RecordedRequest) => boolean);

export interface FakeHttp extends HttpBridge {
  /** Every request received, in order. */
  readonly requests: RecordedRequest[];
  /** Answers the next request not yet answered by an earlier `reply`; these come before routes. */
  reply(reply: FakeReply): void;
  /** Answers every request whose URL equals or matches `match`; the first route added wins. */
  route(match: RequestMatch, reply: FakeReply): void;
}

export type CommandHandler<C extends HostCommand> = (
  args: HostCommands[C]['args'],
) => HostCommands[C]['result'] | Promise<HostCommands[C]['result']>;

/**
 * The fake host's key-value stores. They follow the host's rules (same name, same store; defaults
 * then the file; a broken file gives the defaults; names that are paths are refused with the
 * host's messages), but an autosave writes at once instead of after a delay.
 */
export interface FakeStores {
  /** The files by name, as the host would write them. Seed one before it is opened. */
  readonly files: Map<string, string>;
  /** The contents of the store open under `name`, or undefined when none is. */
  contents(name: string): Record<string, unknown> | undefined;
  /** What the host does at exit: writes every store opened in the run. */
  writeAll(): void;
}

/** The desktop around the window, as the host sees it. */
export interface FakeDesktop {
  /**
   * The user lets go of these files over the window (a folder's files stand in for the folder).
   * Each file's own type stands for the one the platform finds on disk ("" for none).
   */
  drop(files: readonly File[]): void;
  /**
   * The user chooses this file in the open-file dialog, and the platform finds this media type for
   * it on disk (null for none). The page gets the file itself, with whatever type it carries.
   */
  pick(file: File, platformType: string | null): void;
  /** The file is gone from the disk: reading it for an upload fails as the host's read does. */
  remove(file: File): void;
}

/** A queued upload as the page handed it to the host to keep. */
export type FakeKeptItem = HostCommands[typeof HOST_CALLS.unsentAdd]['args']['items'][number];

// The host's keeping of the uploads not sent yet, in memory: one list per account. A kept file is
// handed back as gone, unless a test answers the hand-back itself.
function createFakeUnsent() {
  const lists = new Map<string, Map<string, FakeKeptItem>>();
  let current: Map<string, FakeKeptItem> | null = null;
  const bound = () => {
    if (current === null) throw 'no account is signed in';
    return current;
  };
  const nameOf = ({ file }: FakeKeptItem) => ('name' in file ? file.name : `file ${file.id}`);
  const handlers = {
    [HOST_CALLS.unsentOpen]: ({ account }: { account: string }) => {
      current = lists.get(account) ?? new Map<string, FakeKeptItem>();
      lists.set(account, current);
      return [...current.values()].map((item) => ({
        key: item.key,
        patient: item.patient,
        name: nameOf(item),
        size: 'size' in item.file ? item.file.size : 0,
        queuedAt: item.queuedAt,
      }));
    },
    [HOST_CALLS.unsentAdd]: ({ items }: { items: FakeKeptItem[] }) => {
      const list = bound();
      for (const item of items) if (!list.has(item.key)) list.set(item.key, item);
      return { notKept: [] };
    },
    [HOST_CALLS.unsentRemove]: ({ keys }: { keys: string[] }) => {
      const list = bound();
      for (const key of keys) list.delete(key);
      return null;
    },
    [HOST_CALLS.unsentClear]: () => {
      bound().clear();
      return null;
    },
    [HOST_CALLS.unsentHandBack]: ({ keys }: { keys: string[] }) =>
      [...bound().values()]
        .filter((item) => keys.includes(item.key))
        .map((item) => ({
          key: item.key,
          patient: item.patient,
          name: nameOf(item),
          queuedAt: item.queuedAt,
          problem: 'gone',
        })),
  };
  return { lists, handlers };
}

export interface FakeHost extends HostApi {
  readonly http: FakeHttp;
  readonly stores: FakeStores;
  readonly desktop: FakeDesktop;
  /** The kept lists of uploads not sent yet, by account, as the host would keep them. */
  readonly unsent: Map<string, Map<string, FakeKeptItem>>;
  /** Every command called, in order. */
  readonly calls: { command: HostCommand; args: unknown }[];
  /**
   * Answers a command, in place of any default (the stores'); a handler that throws a string
   * rejects the call with it, like the host.
   */
  handle<C extends HostCommand>(command: C, handler: CommandHandler<C>): void;
}

function matches(match: RequestMatch, request: RecordedRequest): boolean {
  if (typeof match === 'string') return request.url === match;
  if (match instanceof RegExp) return match.test(request.url);
  return match(request);
}

function record(prepared: PreparedRequest): RecordedRequest {
  return {
    ...prepared,
    cancelled: false,
    header: (name) => lookupHeader(prepared.headers, name),
    bodyText: () => (prepared.body === null ? null : new TextDecoder().decode(prepared.body)),
  };
}

function toBytes(body: string | Uint8Array | undefined): Uint8Array<ArrayBuffer> {
  if (body === undefined) return new Uint8Array(0);
  return typeof body === 'string' ? new TextEncoder().encode(body) : new Uint8Array(body);
}

function createFakeHttp(readFile: ReadFile): FakeHttp {
  const requests: RecordedRequest[] = [];
  const queued: FakeReply[] = [];
  const routes: { match: RequestMatch; reply: FakeReply }[] = [];

  const pick = (request: RecordedRequest): FakeReply | undefined =>
    queued.shift() ?? routes.find((route) => matches(route.match, request))?.reply;

  const http = {
    requests,
    reply(reply: FakeReply) {
      queued.push(reply);
    },
    route(match: RequestMatch, reply: FakeReply) {
      routes.push({ match, reply });
    },
    async fetch(url, init) {
      const signal = init?.signal;
      // As the host does: a request stopped before it is handed over is never sent.
      if (signal?.aborted) throw CANCELLED;
      // The bytes the host would send: a dropped file's are read from the desktop.
      const request = record(await prepareRequest(url, init, readFile));
      if (signal?.aborted) throw CANCELLED;
      requests.push(request);
      const reply = pick(request);
      if (reply === undefined) throw `fake host has no answer for ${request.method} ${url}`;
      const answer = Promise.resolve(typeof reply === 'function' ? reply(request) : reply);
      // Stopped while it is under way: cancelled in the host, and the caller gets its failure.
      const stopped = new Promise<never>((_, reject) => {
        signal?.addEventListener(
          'abort',
          () => {
            request.cancelled = true;
            reject(CANCELLED);
          },
          { once: true },
        );
      });
      const outcome = await Promise.race([answer, stopped]);
      if ('reject' in outcome) throw outcome.reject;
      const head = {
        status: outcome.status ?? 200,
        statusText: outcome.statusText ?? '',
        url: outcome.url ?? url,
        headers: outcome.headers ?? [],
      };
      return createHttpResponse(head, {
        readAll: () => {
          if (request.cancelled) return Promise.reject(CANCELLED);
          if (outcome.bodyFailure !== undefined) return Promise.reject(outcome.bodyFailure);
          return Promise.resolve(toBytes(outcome.body));
        },
        cancel: () => {
          request.cancelled = true;
          return Promise.resolve();
        },
      });
    },
  } satisfies FakeHttp;
  return http;
}

/** Why the host refuses a store name, or null when it accepts it. */
function storeNameRefusal(name: string): string | null {
  const refused = (why: string) => `invalid store name ${JSON.stringify(name)}: ${why}`;
  if (name === '') return refused('a name is required');
  if (/^[/\\]|^[A-Za-z]:/.test(name)) return refused('an absolute path is not allowed');
  if (/[/\\]/.test(name)) return refused('a path separator is not allowed');
  if (name.includes('..')) return refused('".." is not allowed');
  if (name === '.') return refused('"." is not a file name');
  if (name.includes(':')) return refused('":" is not allowed');
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return refused('a control character is not allowed');
  return null;
}

/** The key-value store's calls, which the fake host answers unless a test answers one itself. */
export type StoreCommand =
  | typeof HOST_CALLS.storeOpen
  | typeof HOST_CALLS.storeGetOpen
  | typeof HOST_CALLS.storeGet
  | typeof HOST_CALLS.storeSet
  | typeof HOST_CALLS.storeHas
  | typeof HOST_CALLS.storeDelete
  | typeof HOST_CALLS.storeClear
  | typeof HOST_CALLS.storeReset
  | typeof HOST_CALLS.storeKeys
  | typeof HOST_CALLS.storeValues
  | typeof HOST_CALLS.storeEntries
  | typeof HOST_CALLS.storeLength
  | typeof HOST_CALLS.storeReload
  | typeof HOST_CALLS.storeSave;
type StoreHandlers = { [C in StoreCommand]: CommandHandler<C> };

interface FakeStore {
  name: string;
  autosave: boolean;
  defaults: Record<string, unknown>;
  data: Map<string, unknown>;
}

// Values cross the channel as JSON, both ways: what a caller gets back is never the stored object.
function viaJson<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function createFakeStores(): { stores: FakeStores; handlers: StoreHandlers } {
  const files = new Map<string, string>();
  const ids = new Map<string, number>();
  const open = new Map<number, FakeStore>();
  let nextRid = 1;

  const readFile = (name: string): Record<string, unknown> | null => {
    const text = files.get(name);
    if (text === undefined) return null;
    try {
      const members: unknown = JSON.parse(text);
      if (typeof members !== 'object' || members === null || Array.isArray(members)) return null;
      return members as Record<string, unknown>;
    } catch {
      return null;
    }
  };
  const fromDefaultsAndFile = (store: FakeStore, file: Record<string, unknown> | null) =>
    new Map(Object.entries({ ...viaJson(store.defaults), ...file }));
  const write = (store: FakeStore) =>
    files.set(store.name, JSON.stringify(Object.fromEntries(store.data), null, 2));
  const target = (rid: number): FakeStore => {
    const store = open.get(rid);
    if (!store) throw `store ${rid} not found`;
    return store;
  };
  const changed = (store: FakeStore) => {
    if (store.autosave) write(store);
  };

  const handlers: StoreHandlers = {
    [HOST_CALLS.storeOpen]: ({ name, autosave, defaults }) => {
      const refusal = storeNameRefusal(name);
      if (refusal !== null) throw refusal;
      const known = ids.get(name);
      if (known !== undefined) return known;
      const rid = nextRid++;
      const store: FakeStore = {
        name,
        autosave: autosave ?? true,
        defaults: viaJson(defaults ?? {}),
        data: new Map(),
      };
      store.data = fromDefaultsAndFile(store, readFile(name));
      ids.set(name, rid);
      open.set(rid, store);
      return rid;
    },
    [HOST_CALLS.storeGetOpen]: ({ name }) => ids.get(name) ?? null,
    [HOST_CALLS.storeGet]: ({ rid, key }) => {
      const data = target(rid).data;
      return data.has(key) ? { value: viaJson(data.get(key)) } : null;
    },
    [HOST_CALLS.storeSet]: (args) => {
      const { rid, key, value } = viaJson(args);
      const store = target(rid);
      if (value === undefined) throw 'invalid args `value`: missing or of the wrong type';
      store.data.set(key, value);
      changed(store);
      return null;
    },
    [HOST_CALLS.storeHas]: ({ rid, key }) => target(rid).data.has(key),
    [HOST_CALLS.storeDelete]: ({ rid, key }) => {
      const store = target(rid);
      const removed = store.data.delete(key);
      changed(store);
      return removed;
    },
    [HOST_CALLS.storeClear]: ({ rid }) => {
      const store = target(rid);
      store.data.clear();
      changed(store);
      return null;
    },
    [HOST_CALLS.storeReset]: ({ rid }) => {
      const store = target(rid);
      store.data = fromDefaultsAndFile(store, null);
      changed(store);
      return null;
    },
    [HOST_CALLS.storeKeys]: ({ rid }) => [...target(rid).data.keys()],
    [HOST_CALLS.storeValues]: ({ rid }) => viaJson([...target(rid).data.values()]),
    [HOST_CALLS.storeEntries]: ({ rid }) => viaJson([...target(rid).data.entries()]),
    [HOST_CALLS.storeLength]: ({ rid }) => target(rid).data.size,
    [HOST_CALLS.storeReload]: ({ rid }) => {
      const store = target(rid);
      const file = readFile(store.name);
      if (file === null && files.has(store.name)) {
        throw `${store.name} does not hold a JSON object`;
      }
      store.data = fromDefaultsAndFile(store, file);
      return null;
    },
    [HOST_CALLS.storeSave]: ({ rid }) => {
      write(target(rid));
      return null;
    },
  };

  const stores: FakeStores = {
    files,
    contents(name) {
      const rid = ids.get(name);
      return rid === undefined ? undefined : viaJson(Object.fromEntries(target(rid).data));
    },
    writeAll() {
      for (const store of open.values()) write(store);
    },
  };
  return { stores, handlers };
}

function createFakeDesktop() {
  let latest: readonly File[] = [];
  const removed = new Set<File>();
  const listed = new Map<number, File>();
  // Every file handed over, with the platform's type of it.
  const handed: { file: File; type: string | null }[] = [];
  let nextId = 1;
  const desktop: FakeDesktop = {
    drop: (files) => void (latest = files),
    pick: (file, type) => void handed.push({ file, type }),
    remove: (file) => void removed.add(file),
  };
  const takeDrop = (): HandedFileInfo[] => {
    const files = latest;
    latest = [];
    return files.map((file) => {
      const id = nextId++;
      const type = file.type === '' ? null : file.type;
      listed.set(id, file);
      handed.push({ file, type });
      return { id, name: file.name, size: file.size, lastModified: file.lastModified, type };
    });
  };
  // As the host matches a page's File: by name, size and time, and only when one file fits.
  const platformType = ({ name, size, lastModified }: PageFileInfo): string | null => {
    const fits = handed.filter(
      ({ file }) => file.name === name && file.size === size && file.lastModified === lastModified,
    );
    return fits.length === 1 ? fits[0]!.type : null;
  };
  const readBytes = (id: number): Promise<BlobPart[]> => {
    const file = listed.get(id);
    if (file === undefined || removed.has(file)) {
      return Promise.reject(kindedFailure('file_changed'));
    }
    return Promise.resolve([file]);
  };
  return { desktop, takeDrop, readBytes, platformType };
}

export function createFakeHost(): FakeHost {
  const calls: FakeHost['calls'] = [];
  const { stores, handlers: storeHandlers } = createFakeStores();
  const { desktop, takeDrop, readBytes, platformType } = createFakeDesktop();
  const { lists: unsent, handlers: unsentHandlers } = createFakeUnsent();
  const handlers = new Map<HostCommand, (args: never) => unknown>([
    ...(Object.entries(storeHandlers) as [HostCommand, (args: never) => unknown][]),
    ...(Object.entries(unsentHandlers) as [HostCommand, (args: never) => unknown][]),
    [HOST_CALLS.handedFiles, takeDrop],
    [HOST_CALLS.handedFileType, platformType],
  ]);

  const files = createHandedFiles(
    (): Promise<HandedFileInfo[]> => host.invoke(HOST_CALLS.handedFiles, {}),
    readBytes,
    (file) => host.invoke(HOST_CALLS.handedFileType, file),
  );
  const host = {
    http: createFakeHttp(files.readable),
    stores,
    desktop,
    unsent,
    // The real listing and reading over the fake desktop, through the command as the host has it.
    files,
    calls,
    handle<C extends HostCommand>(command: C, handler: CommandHandler<C>) {
      handlers.set(command, handler);
    },
    async invoke<C extends HostCommand>(
      command: C,
      args: HostCommands[C]['args'],
    ): Promise<HostCommands[C]['result']> {
      calls.push({ command, args });
      const handler = handlers.get(command);
      if (!handler) throw `unknown command: ${command}`;
      return (await handler(args as never)) as HostCommands[C]['result'];
    },
  } satisfies FakeHost;
  return host;
}
