// The interface's side of the host. Only this folder talks to the host; everything else takes a
// `HostApi`, by default the one below.

import { createHost } from './realHost';

export type {
  HeaderPair,
  HostApi,
  HostCommand,
  HostCommands,
  HostFailure,
  HttpBody,
  HttpBridge,
  HttpRequestInit,
  HttpResponse,
} from './hostApi';
export { failureText, isHostFailure } from './hostApi';
export { KeyValueStore } from './keyValueStore';
export type { KeyValueStoreOptions } from './keyValueStore';
export { encodeMultipart } from './multipart';
export type { MultipartBody } from './multipart';
export { createHost, HOST_ORIGIN } from './realHost';

/** The host this page runs in. Nothing is sent until it is first called. */
export const host = createHost();

// The parts of an HTTP exchange that every host of the contract shares, so that the test kit's
// fake host prepares requests and answers header lookups exactly as the real bridge does.
export { CANCELLED, createHttpResponse, lookupHeader, prepareRequest } from './http';
export type { BodySource, PreparedRequest, ResponseHead } from './http';
