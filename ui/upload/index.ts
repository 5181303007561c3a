// Uploading: the upload store, the upload run that sends queued files one after another, and the
// queue view. The composition root makes the one store and run of the running interface; the
// views reach both through `useUploads`.

export { createUploads, FILE_UNREADABLE, UPLOAD_FAILED, uploadFailureMessage } from './uploadRun';
export type {
  FinishedUpload,
  UploadedListener,
  UploadPatient,
  Uploads,
  UploadsDeps,
} from './uploadRun';
export {
  countUnsent,
  createUploadStore,
  initialUploadState,
  isQueueBusy,
  queueProgress,
  RECENT_UPLOADS_LIMIT,
  reduceUploads,
  useQueueBusy,
  useUploadState,
} from './uploadStore';
export type {
  QueueItem,
  QueueItemChanges,
  QueueStatus,
  UploadEvent,
  UploadState,
  UploadStore,
} from './uploadStore';
export { createUnsentWork, offerText, problemsText } from './unsentWork';
export type {
  HandedBack,
  KeptPatient,
  KeptUpload,
  UnsentOffer,
  UnsentWork,
  UnsentWorkDeps,
} from './unsentWork';
export { UnsentOfferNotice } from './UnsentOfferNotice';
export { QueueItemRow } from './QueueItemRow';
export type { QueueItemRowProps } from './QueueItemRow';
export { UploadQueue } from './UploadQueue';
export {
  ACCEPTED_TYPES,
  acceptFiles,
  DROP_UNREADABLE,
  FILE_INPUT_ACCEPT,
  fileMediaType,
  isAcceptedFile,
  MAX_UPLOAD_BYTES,
  refusalMessage,
  sortFiles,
} from './intakeRule';
export type {
  AcceptedType,
  CandidateFile,
  RefusalReason,
  RefusedFile,
  SortedFiles,
} from './intakeRule';
export { useFileIntake } from './useFileIntake';
export type {
  DropZoneProps,
  FileInputProps,
  FileIntake,
  FileIntakeOptions,
  FilesDroppedHandler,
} from './useFileIntake';
export { PatientDropArea } from './PatientDropArea';
export type { PatientDropAreaProps } from './PatientDropArea';
export { UploadDropArea } from './UploadDropArea';
export type { DropAreaHandle, UploadDropAreaProps } from './UploadDropArea';
export { UploadsProvider, useUploads } from './UploadsProvider';
export type { UploadsContext, UploadsProviderProps } from './UploadsProvider';
