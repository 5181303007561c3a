// The test kit: the fake host, the program's objects over it, and the helpers that keep view tests
// short. Only tests import it; the program's own code never does.

export { answerAuth, json } from './answers';
export type { AuthAnswers } from './answers';
export { deferred, failure } from './async';
export type { Deferred } from './async';
export { quietConsole } from './console';
export {
  answerDownloads,
  documentRecord,
  downloadedUrl,
  fileRecord,
  IMAGE_BYTES,
} from './downloads';
export type { FakeDownload, FakeDownloads } from './downloads';
export {
  dragOnto,
  dropFiles,
  entryOf,
  fileOf,
  fileTransfer,
  folder,
  desktopTransfer,
  textTransfer,
  unreadableFile,
} from './drops';
export type { DropFixture, DropFolder, FakeEntry, UnreadableFile } from './drops';
export { createFakeApp, createStubApp } from './fakeApp';
export type { FakeApp, FakeAppOptions, StubApp } from './fakeApp';
export { createFakeHost } from './fakeHost';
export type {
  CommandHandler,
  FakeAnswer,
  FakeHost,
  FakeHttp,
  FakeOutcome,
  FakeRefusal,
  FakeReply,
  FakeStores,
  RecordedRequest,
  RequestMatch,
  StoreCommand,
} from './fakeHost';
export { ada, bea, clinic, patientRecord, TEST_BASE_URL } from './records';
export { renderWithApp } from './render';
export { storeFaults } from './storeFaults';
export type { FaultOptions, HeldCall, StoreFaults } from './storeFaults';
export { stubSession } from './stubSession';
export type { StubSession } from './stubSession';
export { countUploadListeners } from './uploadListeners';
export { choosePatient, openPreview, signInThroughForm } from './userPaths';
export { installLayoutStandIns } from './layoutStandIns';
