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
import { answerStatus, patientDisplayName, patientIdentifier } from '../service';
import type { FileRecord, Patient, PatientIdentifier, ServiceClient } from '../service';
import { createConnectionWaits, retryDelay } from './connectionWait';
import type { ConnectionWaits } from './connectionWait';
import type { QueueItem, UploadState, UploadStore } from './uploadStore';
import { queuedItem } from './uploadStore';

/** The row text of a failure that brings no message of its own, as a host failure does. */
export const UPLOAD_FAILED = 'Upload failed';

/** The row text of an item that Stop ended before it was uploaded. */
export const STOPPED = 'Not uploaded: stopped';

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

/** A patient as a queue item names it. */
export interface QueuedPatient {
  id: string;
  /** The name the queue shows. */
  name: string;
  identifier: PatientIdentifier | null;
}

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
   * Queues `files` for `patient` in one step, then uploads them one at a time, in order, after
   * the items of runs queued before, and empties the file page cache at the end. Completes once
   * the cache is emptied; never fails.
   */
  queueAndUpload: (files: readonly File[], patient: UploadPatient) => Promise<void>;
  /**
   * Sends every failed item again, in queue order, as a new run: each failed row leaves the
   * queue and a new item for the same file and patient takes its place at the end. Completes as
   * `queueAndUpload` does.
   */
  retryFailed: () => Promise<void>;
  /**
   * Queues and sends, as `queueAndUpload` does, files that an earlier run of the program queued
   * for `patient` at `maybeSentSince` and may have sent without hearing the answer: each is
   * looked for among the patient's files first, and taken as stored when it is there.
   */
  queueKept: (
    files: readonly File[],
    patient: QueuedPatient,
    maybeSentSince: number,
  ) => Promise<void>;
  /**
   * Ends every run under way: the upload in flight is cancelled, and it and every item still
   * waiting fail with `STOPPED`. Runs started afterwards go on as usual.
   */
  stop: () => void;
  /** Where a run that lost the connection stands, and its "Try now". */
  connection: Pick<ConnectionWaits, 'getState' | 'subscribe' | 'tryNow'>;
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
  /** The patient's latest files, to learn whether an upload whose answer was lost was stored. */
  listFiles: ServiceClient['listFiles'];
  /** Empties the file page cache; never fails. */
  clearFileCache: () => Promise<void>;
  /** The time now, in ms since the epoch; the waits' timers are the page's own (setTimeout). */
  now?: () => number;
}

// Whether the item still waits its turn: not removed by the user, nor failed by Stop.
function isWaiting(state: UploadState, id: string): boolean {
  return queuedItem(state.queue, id)?.status === 'pending';
}

/**
 * How a failed upload stands: no outage at all (fail the item), an outage in which nothing
 * reached the service, or one in which the file may have been stored all the same (its body went
 * out and the answer was lost, or a gateway answered for a service that may have taken it).
 */
function outageOf(reason: unknown): 'none' | 'unsent' | 'unsure' {
  const kind = failureKind(reason);
  if (kind === 'no_answer') return 'unsent';
  if (kind === 'answer_lost') return 'unsure';
  const status = answerStatus(reason);
  return status === 502 || status === 503 || status === 504 ? 'unsure' : 'none';
}

// How many of the patient's latest files the run looks through for one whose answer was lost:
// they come newest first, and the one looked for was made moments ago.
const LATEST_FILES = 50;

// The service stamps a record by its own clock. A record counts as made since its run began when
// it is no older than the run's start by our clock, less this much for the clocks' difference.
const CLOCK_ALLOWANCE_MS = 2 * 60 * 1000;

// One signal that aborts when either does; `release` unhooks it from both once the run ends, so
// a long session does not pile listeners on the account's signal.
function eitherSignal(
  a: AbortSignal,
  b: AbortSignal,
): { signal: AbortSignal; release: () => void } {
  const both = new AbortController();
  const abort = () => both.abort();
  if (a.aborted || b.aborted) abort();
  a.addEventListener('abort', abort);
  b.addEventListener('abort', abort);
  const release = () => {
    a.removeEventListener('abort', abort);
    b.removeEventListener('abort', abort);
  };
  return { signal: both.signal, release };
}

// What became of one item: a record (sent, or found stored after a lost answer), a failure to
// show, or nothing because the run was ended.
type ItemOutcome = { record: FileRecord } | { failed: unknown } | null;

export function createUploads({
  store,
  uploadFile,
  listFiles,
  clearFileCache,
  now = Date.now,
}: UploadsDeps): Uploads {
  // Every run takes the signal of the account signed in when it started; stopping aborts it, and
  // the runs started after that take a new one. Stop works the same way with a signal of its own.
  let account = new AbortController();
  let stopper = new AbortController();
  const listeners = new Set<UploadedListener>();
  const waits = createConnectionWaits(now);
  // The runs go one after another: a run waits for the sending of the runs queued before it.
  let lastRun: Promise<void> = Promise.resolve();
  let running = 0;
  // Items whose file may have reached the service without an answer saying so, with the time
  // from which a record of it would be theirs. Checked before the item is sent again.
  const unsure = new Map<string, number>();
  // Records taken as some item's result: another item of the same name and size never takes one.
  const claimed = new Set<string>();
  // The item being sent and the time its run began, for Stop to mark it unsure.
  let inFlight: { id: string; since: number } | null = null;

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

  // The record of the item's file among the patient's latest, if a request that got no answer
  // stored it.
  async function findStored(item: QueueItem, since: number): Promise<FileRecord | null> {
    const { data } = await listFiles({ patientId: item.patientId, limit: LATEST_FILES });
    const earliest = since - CLOCK_ALLOWANCE_MS;
    const found = data.find(
      (record) =>
        record.name === item.file.name &&
        record.size === item.file.size &&
        !claimed.has(record.id) &&
        Date.parse(record.createdAt) >= earliest,
    );
    return found ?? null;
  }

  // Sends one item, waiting out an outage for as long as it lasts: the same item is tried again,
  // and never sent again while it may already be stored.
  async function uploadItem(item: QueueItem, since: number, signal: AbortSignal) {
    for (let tried = 0; ; tried += 1) {
      if (tried > 0) {
        await waits.pause(retryDelay(tried), signal);
        if (signal.aborted) return null;
      }
      let reason: unknown;
      try {
        const from = unsure.get(item.id);
        if (from !== undefined) {
          const stored = await findStored(item, from);
          if (signal.aborted) return null;
          if (stored) return { record: stored };
          unsure.delete(item.id);
        }
        inFlight = { id: item.id, since: from ?? since };
        return { record: await uploadFile(item.file, item.patientId, signal) };
      } catch (caught) {
        reason = caught;
      } finally {
        inFlight = null;
      }
      if (signal.aborted) return { failed: reason };
      const outage = outageOf(reason);
      if (outage === 'none') return { failed: reason };
      if (outage === 'unsure' && !unsure.has(item.id)) unsure.set(item.id, since);
    }
  }

  // Everything from one item's outcome to the next item's start happens without a wait, so the
  // views never see the queue idle between two items, and the drop zones stay disabled for the
  // whole run.
  async function send(
    items: readonly QueueItem[],
    since: number,
    accountSignal: AbortSignal,
    signal: AbortSignal,
  ): Promise<void> {
    // The run walks its own items, not the store's queue; an item the user removed while it
    // waited has been taken out of the run and is never sent.
    for (const item of items) {
      if (signal.aborted) break;
      if (!isWaiting(store.getState(), item.id)) continue;
      store.updateItem(item.id, { status: 'uploading', progress: 50 });
      const outcome: ItemOutcome = await uploadItem(item, since, signal);
      waits.end();
      // Signed out: the store has been emptied, and an answer belongs to an account that has
      // gone.
      if (accountSignal.aborted) break;
      if (outcome !== null && 'record' in outcome) {
        // An answer that came in as Stop was pressed is an upload all the same.
        unsure.delete(item.id);
        claimed.add(outcome.record.id);
        const result: FileRecord = { ...outcome.record, patientName: item.patientName };
        store.updateItem(item.id, { status: 'completed', progress: 100, result, error: undefined });
        store.addRecentUpload(result);
        publish({ patientId: item.patientId, file: item.file, record: result });
      } else if (outcome !== null && !signal.aborted) {
        store.updateItem(item.id, { status: 'error', error: uploadFailureMessage(outcome.failed) });
      }
      // Stopped: Stop has failed this item and the rest.
      if (signal.aborted) break;
    }
  }

  // Sends the items after those of the runs before, then empties the file cache. The signals are
  // taken now: a Stop or sign-out while the run waits its turn ends it too.
  async function run(items: readonly QueueItem[], since: number): Promise<void> {
    const accountSignal = account.signal;
    const { signal, release } = eitherSignal(accountSignal, stopper.signal);
    running += 1;
    const start = () => send(items, since, accountSignal, signal);
    // Started at once when no run goes, so the first item is uploading in the same step.
    const sending = running === 1 ? start() : lastRun.then(start);
    lastRun = sending;
    await sending;
    running -= 1;
    release();
    await clearFileCache().catch(() => undefined);
  }

  function queued(files: readonly File[], patient: QueuedPatient): QueueItem[] {
    const items: QueueItem[] = files.map((file) => ({
      id: crypto.randomUUID(),
      file,
      patientId: patient.id,
      patientName: patient.name,
      patientIdentifier: patient.identifier,
      status: 'pending',
      progress: 0,
    }));
    store.addToQueue(items);
    return items;
  }

  async function queueAndUpload(files: readonly File[], patient: UploadPatient): Promise<void> {
    const items = queued(files, {
      id: patient.id,
      name: patientDisplayName(patient),
      identifier: patientIdentifier(patient),
    });
    await run(items, now());
  }

  async function queueKept(
    files: readonly File[],
    patient: QueuedPatient,
    maybeSentSince: number,
  ): Promise<void> {
    const items = queued(files, patient);
    for (const item of items) unsure.set(item.id, maybeSentSince);
    await run(items, now());
  }

  function retryFailed(): Promise<void> {
    const failed = store.getState().queue.filter((item) => item.status === 'error');
    if (failed.length === 0) return Promise.resolve();
    const items = failed.map(({ error: _error, result: _result, ...item }): QueueItem => {
      const again: QueueItem = { ...item, id: crypto.randomUUID(), status: 'pending', progress: 0 };
      // A file that may be stored already is looked for before it is sent again.
      const since = unsure.get(item.id);
      if (since !== undefined) {
        unsure.delete(item.id);
        unsure.set(again.id, since);
      }
      return again;
    });
    store.requeue(new Set(failed.map((item) => item.id)), items);
    return run(items, now());
  }

  function stop(): void {
    // The request in flight may have reached the service before it was cancelled.
    if (inFlight !== null && !unsure.has(inFlight.id)) unsure.set(inFlight.id, inFlight.since);
    stopper.abort();
    stopper = new AbortController();
    const unsent = store
      .getState()
      .queue.filter((item) => item.status === 'pending' || item.status === 'uploading');
    store.updateItems(new Set(unsent.map((item) => item.id)), { status: 'error', error: STOPPED });
  }

  function stopAll(): void {
    // Aborting cancels the request in flight, through the bridge, before the store is emptied.
    account.abort();
    account = new AbortController();
    unsure.clear();
    claimed.clear();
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

  return {
    queueAndUpload,
    retryFailed,
    queueKept,
    stop,
    connection: { getState: waits.getState, subscribe: waits.subscribe, tryNow: waits.tryNow },
    onUploaded,
    stopAll,
  };
}
