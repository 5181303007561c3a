// The upload run: files dropped for one patient become queue items, which are sent one after
// another, and the file page cache is emptied at the end. A run belongs to no view: it is made
// once in the composition root, so it goes on to its end whichever tab started it and whatever
// the user shows meanwhile. Only the account's end stops it: one account's patient files must
// never go out under the next account's token, nor stay on view for it.
//
// Because no view owns a run, a run hands its finished uploads to no one in particular: it
// publishes each one, and a view that lists files subscribes while it is shown and keeps those
// that belong in its list.

import { failureKind } from '../platform';
import { patientDisplayName, patientIdentifier } from '../service';
import type { FileRecord, Patient, ServiceClient } from '../service';
import type { QueueItem, UploadState, UploadStore } from './uploadStore';

/** The row text of a failure that brings no message of its own, as a host failure does. */
export const UPLOAD_FAILED = 'Upload failed';

/** The row text when the file's bytes cannot be read any more at its turn. */
export const FILE_UNREADABLE =
  'The file could not be read. It may have been moved, changed or deleted since it was added.';

/** The row text when another program holds the file, as a file server may for a while. */
export const FILE_IN_USE = 'Another program is using the file. Try again in a moment.';

/** The row text when the system had no file handle left to open the file with. */
export const TOO_MANY_FILES_OPEN =
  'Too many files are open on this computer. Close some programs and try again.';

// The errors with which reading a local file fails (File API). The web view raises them when the
// file was deleted or changed on disk after the drop, and its own text for them ("The object can
// not be found here.") says nothing to the user.
const FILE_READ_ERRORS: ReadonlySet<string> = new Set([
  'NotFoundError',
  'NotReadableError',
  'SecurityError',
]);

/** The text a failed upload's row shows. */
export function uploadFailureMessage(reason: unknown): string {
  // The host names the kind when it sends a file from disk, and when the page reads a dropped
  // file from it.
  switch (failureKind(reason)) {
    case 'file_changed':
      return FILE_UNREADABLE;
    // Not the file's fault: the same file goes once the other program, or other programs' files,
    // let go.
    case 'file_in_use':
      return FILE_IN_USE;
    case 'too_many_open_files':
      return TOO_MANY_FILES_OPEN;
    default:
      break;
  }
  if (reason instanceof DOMException && FILE_READ_ERRORS.has(reason.name)) return FILE_UNREADABLE;
  // A service error carries the text to show; a host failure is plain text and carries none.
  if (reason instanceof Error && reason.message !== '') return reason.message;
  return UPLOAD_FAILED;
}

/** The patient a run uploads to; a provisional patient made from a name will do. */
export type UploadPatient = Pick<Patient, 'id' | 'firstName' | 'lastName'> &
  Partial<Pick<Patient, 'dateOfBirth' | 'externalId'>>;

/** A file the service accepted, as a run publishes it. */
export interface FinishedUpload {
  /** The patient the file was queued for. */
  readonly patientId: string;
  /** The file as it was queued, by which a view knows the files it handed to a run. */
  readonly file: File;
  /** The service's record, named with the queue item's patient name. */
  readonly record: FileRecord;
}

export type UploadedListener = (upload: FinishedUpload) => void;

export interface Uploads {
  /**
   * Queues `files` for `patient` in one step, then uploads them one at a time, in order, and
   * empties the file page cache at the end. Completes once the cache is emptied; never fails.
   */
  queueAndUpload: (files: readonly File[], patient: UploadPatient) => Promise<void>;
  /**
   * Tells `listener` of every file the service accepts from now on, in any run, in the order of
   * completion, until the returned function is called.
   */
  onUploaded: (listener: UploadedListener) => () => void;
  /**
   * Ends every run under way for good and empties the store, for the account that signs out:
   * no item waiting is sent, the upload in flight is cancelled, and no run touches the store or
   * publishes an upload again. Runs started afterwards go on as usual.
   */
  stopAll: () => void;
}

export interface UploadsDeps {
  store: UploadStore;
  uploadFile: ServiceClient['uploadFile'];
  /** Empties the file page cache; never fails. */
  clearFileCache: () => Promise<void>;
}

function isQueued(state: UploadState, id: string): boolean {
  return state.queue.some((item) => item.id === id);
}

export function createUploads({ store, uploadFile, clearFileCache }: UploadsDeps): Uploads {
  // Every run takes the signal of the account signed in when it started; stopping aborts it, and
  // the runs started after that take a new one.
  let account = new AbortController();
  const listeners = new Set<UploadedListener>();

  function publish(upload: FinishedUpload): void {
    // A listener may unsubscribe itself or another while being told; everyone subscribed now is.
    for (const listener of [...listeners]) {
      try {
        listener(upload);
      } catch (error) {
        // The file is uploaded; a view that could not show it must not stop the files after it,
        // nor keep the other views from showing it.
        console.error('Failed to show an upload:', error);
      }
    }
  }

  // Everything from one item's outcome to the next item's start happens without a wait, so the
  // views never see the queue idle between two items, and the drop zones stay disabled for the
  // whole run.
  async function queueAndUpload(files: readonly File[], patient: UploadPatient): Promise<void> {
    const { signal } = account;
    const patientName = patientDisplayName(patient);
    const identifier = patientIdentifier(patient);
    const items: QueueItem[] = files.map((file) => ({
      id: crypto.randomUUID(),
      file,
      patientId: patient.id,
      patientName,
      patientIdentifier: identifier,
      status: 'pending',
      progress: 0,
    }));
    store.addToQueue(items);

    // The run walks its own items, not the store's queue; an item the user removed while it
    // waited has been taken out of the run and is never sent.
    for (const item of items) {
      if (signal.aborted) break;
      if (!isQueued(store.getState(), item.id)) continue;
      store.updateItem(item.id, { status: 'uploading', progress: 50 });
      let record: FileRecord;
      try {
        record = await uploadFile(item.file, item.patientId, signal);
      } catch (reason) {
        // Stopped: the store has been emptied, and the failure is the cancellation's.
        if (signal.aborted) break;
        store.updateItem(item.id, { status: 'error', error: uploadFailureMessage(reason) });
        continue;
      }
      // An answer that came in as the run was stopped belongs to an account that has gone.
      if (signal.aborted) break;
      const result: FileRecord = { ...record, patientName: item.patientName };
      store.updateItem(item.id, { status: 'completed', progress: 100, result });
      store.addRecentUpload(result);
      publish({ patientId: item.patientId, file: item.file, record: result });
    }

    await clearFileCache().catch(() => undefined);
  }

  function stopAll(): void {
    // Aborting cancels the request in flight, through the bridge, before the store is emptied.
    account.abort();
    account = new AbortController();
    store.clearAll();
  }

  function onUploaded(listener: UploadedListener): () => void {
    // Wrapped: ending one subscription never ends another of the same function.
    const subscribed: UploadedListener = (upload) => listener(upload);
    listeners.add(subscribed);
    return () => {
      listeners.delete(subscribed);
    };
  }

  return { queueAndUpload, onUploaded, stopAll };
}
