// A host for tests: commands answer from handlers the test registers, and HTTP requests answer
// from scripted replies. Requests go through the same preparation as the real bridge, so a test
// sees the exact bytes and headers the host would get.

import { CANCELLED, createHttpResponse, lookupHeader, prepareRequest } from './http';
import type { PreparedRequest } from './http';
import type { HeaderPair, HostApi, HostCommand, HostCommands, HttpBridge } from './hostApi';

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
  /** Reading the body fails with this text, as a connection lost midway would. */
  bodyFailure?: string;
}

/** The exchange could not be performed: the request rejects with this text. */
export interface FakeRefusal {
  reject: string;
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

export interface FakeHost extends HostApi {
  readonly http: FakeHttp;
  /** Every command called, in order. */
  readonly calls: { command: HostCommand; args: unknown }[];
  /** Answers a command; a handler that throws a string rejects the call with it, like the host. */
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

function createFakeHttp(): FakeHttp {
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
      const request = record(await prepareRequest(url, init));
      requests.push(request);
      const reply = pick(request);
      if (reply === undefined) throw `fake host has no answer for ${request.method} ${url}`;
      const outcome = typeof reply === 'function' ? await reply(request) : reply;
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

export function createFakeHost(): FakeHost {
  const calls: FakeHost['calls'] = [];
  const handlers = new Map<HostCommand, (args: never) => unknown>();

  const host = {
    http: createFakeHttp(),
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
