// The upload queue and the records of the latest uploads, one store for the life of the interface.
// Every change is a named event that one pure function applies to the state current at that
// moment, so the changes of several runs and views interleave without losing any. Lists are
// replaced, never changed in place: a view may still be drawing the one it was handed.

import { useSyncExternalStore } from 'react';

import type { FileRecord, PatientIdentifier } from '../service';

export type QueueStatus = 'pending' | 'uploading' | 'completed' | 'error';

/** One local file queued for upload to one patient's record. */
export interface QueueItem {
  /** A random version-4 UUID, made with the item; the item's key in every action. */
  readonly id: string;
  readonly file: File;
  readonly patientId: string;
  /** The patient's first name, one space and last name, fixed when the item is made. */
  readonly patientName: string;
  /**
   * The patient's second identifier, shown beside the name (two patients may share one): the
   * date of birth, else the external ID; none when the patient has neither. Fixed when made.
   */
  readonly patientIdentifier: PatientIdentifier | null;
  readonly status: QueueStatus;
  /** 0 when queued, 50 once its upload starts (a failed item keeps it), 100 once completed. */
  readonly progress: number;
  /** Only on a completed item: the service's record, named with the item's patient name. */
  readonly result?: FileRecord;
  /** Only on a failed item: the text its row shows. */
  readonly error?: string;
}

/** What `updateItem` may change: the fields that follow an item's upload. */
export type QueueItemChanges = Partial<Pick<QueueItem, 'status' | 'progress' | 'result' | 'error'>>;

export interface UploadState {
  /** Every queued upload, oldest first. */
  readonly queue: readonly QueueItem[];
  /** Records of completed uploads, newest first. */
  readonly recentUploads: readonly FileRecord[];
}

/** How many records `addRecentUpload` keeps. */
export const RECENT_UPLOADS_LIMIT = 50;

export const initialUploadState: UploadState = Object.freeze({
  queue: Object.freeze([]),
  recentUploads: Object.freeze([]),
});

export type UploadEvent =
  | { type: 'queued'; items: readonly QueueItem[] }
  | { type: 'itemUpdated'; id: string; changes: QueueItemChanges }
  | { type: 'itemsUpdated'; ids: ReadonlySet<string>; changes: QueueItemChanges }
  | { type: 'itemsRequeued'; removed: ReadonlySet<string>; items: readonly QueueItem[] }
  | { type: 'itemRemoved'; id: string }
  | { type: 'completedCleared' }
  | { type: 'recentUploadAdded'; record: FileRecord }
  | { type: 'recentUploadsReplaced'; records: readonly FileRecord[] }
  | { type: 'allCleared' };

function withQueue(state: UploadState, queue: readonly QueueItem[]): UploadState {
  return Object.freeze({ ...state, queue: Object.freeze(queue) });
}

// How many items of a list stand at each status, and where each id stands in it. The store keeps
// both for the lists it makes and carries them over from one list to the next, so a run's steps
// and the views that count the queue cost the same whatever its length. A list made elsewhere
// (a test's) is counted once, when first asked.
type Tally = Readonly<Record<QueueStatus, number>>;
const tallies = new WeakMap<readonly QueueItem[], Tally>();
const positions = new WeakMap<readonly QueueItem[], ReadonlyMap<string, number>>();

function tallyOf(queue: readonly QueueItem[]): Tally {
  let tally = tallies.get(queue);
  if (tally === undefined) {
    const counted = { pending: 0, uploading: 0, completed: 0, error: 0 };
    for (const item of queue) counted[item.status] += 1;
    tally = counted;
    tallies.set(queue, tally);
  }
  return tally;
}

function positionsOf(queue: readonly QueueItem[]): ReadonlyMap<string, number> {
  let found = positions.get(queue);
  if (found === undefined) {
    found = new Map(queue.map((item, index) => [item.id, index]));
    positions.set(queue, found);
  }
  return found;
}

/** The queued item with `id`, if any. */
export function queuedItem(queue: readonly QueueItem[], id: string): QueueItem | undefined {
  const index = positionsOf(queue).get(id);
  return index === undefined ? undefined : queue[index];
}

function withRecentUploads(state: UploadState, recentUploads: readonly FileRecord[]): UploadState {
  return Object.freeze({ ...state, recentUploads: Object.freeze(recentUploads) });
}

/**
 * The state after `event`. An event that changes nothing gives back the same state, so a view
 * that compares snapshots is not drawn again for it.
 */
export function reduceUploads(state: UploadState, event: UploadEvent): UploadState {
  switch (event.type) {
    case 'queued': {
      if (event.items.length === 0) return state;
      // Copies, so that the caller's objects can never change an item behind the store's back.
      const added = event.items.map((item) => Object.freeze({ ...item }));
      const queue = [...state.queue, ...added];
      const tally = { ...tallyOf(state.queue) };
      for (const item of added) tally[item.status] += 1;
      tallies.set(queue, tally);
      return withQueue(state, queue);
    }
    case 'itemUpdated': {
      const index = positionsOf(state.queue).get(event.id);
      const item = index === undefined ? undefined : state.queue[index];
      if (index === undefined || item === undefined) return state;
      const queue = [...state.queue];
      const changed = Object.freeze({ ...item, ...event.changes });
      queue[index] = changed;
      const tally = { ...tallyOf(state.queue) };
      tally[item.status] -= 1;
      tally[changed.status] += 1;
      tallies.set(queue, tally);
      // The same ids at the same places.
      positions.set(queue, positionsOf(state.queue));
      return withQueue(state, queue);
    }
    case 'itemsUpdated': {
      let changed = false;
      const queue = state.queue.map((item) => {
        if (!event.ids.has(item.id)) return item;
        changed = true;
        return Object.freeze({ ...item, ...event.changes });
      });
      return changed ? withQueue(state, queue) : state;
    }
    case 'itemsRequeued': {
      const kept = state.queue.filter((item) => !event.removed.has(item.id));
      const added = event.items.map((item) => Object.freeze({ ...item }));
      return withQueue(state, [...kept, ...added]);
    }
    case 'itemRemoved': {
      const queue = state.queue.filter((item) => item.id !== event.id);
      return queue.length === state.queue.length ? state : withQueue(state, queue);
    }
    case 'completedCleared': {
      const queue = state.queue.filter((item) => item.status !== 'completed');
      return queue.length === state.queue.length ? state : withQueue(state, queue);
    }
    case 'recentUploadAdded':
      return withRecentUploads(
        state,
        [event.record, ...state.recentUploads].slice(0, RECENT_UPLOADS_LIMIT),
      );
    case 'recentUploadsReplaced':
      // A copy: the caller keeps the list it passed and may change it.
      return withRecentUploads(state, [...event.records]);
    case 'allCleared':
      return state.queue.length === 0 && state.recentUploads.length === 0
        ? state
        : initialUploadState;
  }
}

/** True while at least one item is uploading: the drop zones of both tabs are disabled then. */
export function isQueueBusy(queue: readonly QueueItem[]): boolean {
  return tallyOf(queue).uploading > 0;
}

/** Whether the user may remove the item: only one waiting its turn or failed. */
export function isRemovable(item: QueueItem): boolean {
  return item.status === 'pending' || item.status === 'error';
}

/** Where the queue stands: its items, and how many of them were uploaded and how many failed. */
export interface QueueProgress {
  total: number;
  uploaded: number;
  failed: number;
}

export function queueProgress(queue: readonly QueueItem[]): QueueProgress {
  const tally = tallyOf(queue);
  return { total: queue.length, uploaded: tally.completed, failed: tally.error };
}

/** How many items have not been uploaded yet: those waiting their turn and the one on its way. */
export function countUnsent(queue: readonly QueueItem[]): number {
  const tally = tallyOf(queue);
  return tally.pending + tally.uploading;
}

// Members are plain functions, not methods, so they can be handed on alone (as to
// useSyncExternalStore).
export interface UploadStore {
  /** The current values; the same object until an action changes them. */
  getState: () => UploadState;
  /**
   * Calls `listener` after every action, whether or not it changed anything, with the event that
   * was applied.
   */
  subscribe: (listener: (event: UploadEvent) => void) => () => void;
  /** Appends the items, in their order, after those already queued. */
  addToQueue: (items: readonly QueueItem[]) => void;
  /** Sets the given fields of the item with `id`; an `id` no longer queued changes nothing. */
  updateItem: (id: string, changes: QueueItemChanges) => void;
  /** Sets the same fields of every item whose id is in `ids`, in one change. */
  updateItems: (ids: ReadonlySet<string>, changes: QueueItemChanges) => void;
  /** Removes the items whose ids are in `removed` and appends `items`, in one change. */
  requeue: (removed: ReadonlySet<string>, items: readonly QueueItem[]) => void;
  removeFromQueue: (id: string) => void;
  /** Removes every completed item; the others keep their order. */
  clearCompleted: () => void;
  /** Puts the record first and keeps the newest `RECENT_UPLOADS_LIMIT`. */
  addRecentUpload: (record: FileRecord) => void;
  /** Replaces the records with the list given, however long. */
  setRecentUploads: (records: readonly FileRecord[]) => void;
  /**
   * Empties the queue, whatever its items' statuses, and the recent uploads: what one account
   * queued and uploaded is never shown to the next.
   */
  clearAll: () => void;
}

export function createUploadStore(): UploadStore {
  let state = initialUploadState;
  const listeners = new Set<(event: UploadEvent) => void>();

  const apply = (event: UploadEvent) => {
    state = reduceUploads(state, event);
    // A listener may unsubscribe another while being notified; everyone subscribed now is told.
    for (const listener of [...listeners]) listener(event);
  };

  return {
    getState: () => state,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    addToQueue: (items) => apply({ type: 'queued', items }),
    updateItem: (id, changes) => apply({ type: 'itemUpdated', id, changes }),
    updateItems: (ids, changes) => apply({ type: 'itemsUpdated', ids, changes }),
    requeue: (removed, items) => apply({ type: 'itemsRequeued', removed, items }),
    removeFromQueue: (id) => apply({ type: 'itemRemoved', id }),
    clearCompleted: () => apply({ type: 'completedCleared' }),
    addRecentUpload: (record) => apply({ type: 'recentUploadAdded', record }),
    setRecentUploads: (records) => apply({ type: 'recentUploadsReplaced', records }),
    clearAll: () => apply({ type: 'allCleared' }),
  };
}

/** The store's current values in a view, drawn again after every action that changes them. */
export function useUploadState(store: UploadStore): UploadState {
  return useSyncExternalStore(store.subscribe, store.getState);
}

/**
 * Whether the queue is busy, in a view. A drop zone that reads this is drawn again only when the
 * answer flips, not at every step of a run.
 */
export function useQueueBusy(store: UploadStore): boolean {
  return useSyncExternalStore(store.subscribe, () => isQueueBusy(store.getState().queue));
}
