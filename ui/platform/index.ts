// The interface's side of the host. Only this folder talks to the host; everything else takes a
// `HostApi`, which the composition root makes once.

export type {
  HeaderPair,
  HostApi,
  HostCommand,
  HostCommands,
  HttpBody,
  HttpBridge,
  HttpRequestInit,
  HttpResponse,
} from './hostApi';
export { CLOSE_REQUESTED_EVENT, HOST_CALLS } from './hostApi';
export type { FailureKind, HostFailure } from './hostFailure';
export {
  failureKind,
  failureText,
  hostFailure,
  isHostFailure,
  KindedFailure,
  kindedFailure,
  loggable,
} from './hostFailure';
export { createHandedFiles, HandedFile, handedIdOf } from './handedFiles';
export type { HandedFileInfo, HandedFiles, PageFileInfo } from './handedFiles';
export { KeyValueStore } from './keyValueStore';
export type { KeyValueStoreOptions } from './keyValueStore';
export { encodeMultipart } from './multipart';
export type { MultipartBody, ReadFile } from './multipart';
export { createHost, HOST_ORIGIN } from './realHost';

// The parts of an HTTP exchange that every host of the contract shares, so that the test kit's
// fake host prepares requests and answers header lookups exactly as the real bridge does.
export { CANCELLED, createHttpResponse, lookupHeader, prepareRequest } from './http';
export type { BodySource, PreparedRequest, ResponseHead } from './http';
