// Uploading: the upload store, the upload run that sends queued files one after another, and the
// queue view. The composition root makes the one store and run of the running interface; the
// Upload and Patients tabs reach both through the app.

export { createUploads, FILE_UNREADABLE, UPLOAD_FAILED, uploadFailureMessage } from './uploadRun';
export type { UploadPatient, Uploads, UploadsDeps } from './uploadRun';
export {
  createUploadStore,
  initialUploadState,
  isQueueBusy,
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
export { QueueItemRow } from './QueueItemRow';
export type { QueueItemRowProps } from './QueueItemRow';
export { UploadQueue } from './UploadQueue';
