// The uploads not sent yet, kept by the host across a close, a crash or a power cut. Clinic
// computers restart for updates in the middle of a day's work: a queue that simply vanished would
// leave files never sent, with nobody told. So every item queued is kept by the host for the
// account signed in until it goes (or is taken out), and the next start of the same account
// offers what was left: "Upload them" sends those files again, from disk, under their patients.
//
// The host keeps the files as they were handed over and never tells the page a path: it hands
// them back as files of a new drop, after checking each is still the file that was queued.

import { handedIdOf, HOST_CALLS, HandedFile, loggable } from '../platform';
import type { HandedFileInfo, HostApi, PageFileInfo } from '../platform';
import { nameWithIdentifier } from '../service';
import type { PatientIdentifier } from '../service';
import type { UploadEvent, UploadStore } from './uploadStore';

/** The patient of a kept upload, as the queue item named it. */
export interface KeptPatient {
  id: string;
  /** The name the queue showed. */
  name: string;
  /** The second identifier the queue showed beside the name, when there was one. */
  identifier: PatientIdentifier | null;
}

/** An upload an earlier run of the program left unsent. */
export interface KeptUpload {
  key: string;
  patient: KeptPatient;
  /** The file's name. */
  name: string;
  size: number;
  /** When it was queued, in milliseconds since the Unix epoch. */
  queuedAt: number;
}

/** A kept upload handed back: its file listed anew, or what became of it. */
export interface HandedBack {
  key: string;
  patient: KeptPatient;
  name: string;
  queuedAt: number;
  file?: HandedFileInfo;
  problem?: 'changed' | 'gone';
}

/** How the host finds a queued file again: a dropped file by its id, a picked one as it is. */
export type KeptFileReference = { id: number } | PageFileInfo;

export interface KeptItem {
  key: string;
  file: KeptFileReference;
  patient: KeptPatient;
  queuedAt: number;
}

/** What the Upload tab shows of an earlier run's uploads: the offer, or what came of it. */
export type UnsentOffer =
  | { kind: 'offer'; kept: readonly KeptUpload[]; note?: string }
  | { kind: 'problems'; text: string };

/** Said under the offer when the files could not be looked up on this computer. */
export const LOOK_UP_FAILED = 'The files could not be looked up. Try again in a moment.';

/**
 * Queues `files` for `patient` at once and sends them as a run after those before it, looking
 * for each among the patient's files stored since `queuedAt` first; completes when the run ends.
 */
export type Requeue = (files: File[], patient: KeptPatient, queuedAt: number) => Promise<void>;

export interface UnsentWork {
  /**
   * Keeps the queue of `account` (any text naming the account) from now on, and offers what an
   * earlier run of it left. Never fails: a host that cannot keep the list leaves it unkept.
   */
  bind: (account: string) => Promise<void>;
  getOffer: () => UnsentOffer | null;
  subscribe: (listener: () => void) => () => void;
  /** Queues the offered files that are still as they were; names those that are not. */
  uploadThem: () => Promise<void>;
  /** Forgets the offered files, and closes what the offer shows. */
  dismiss: () => void;
}

export interface UnsentWorkDeps {
  host: HostApi;
  store: UploadStore;
  requeue: Requeue;
}

/** "43 files were not uploaded when the program last closed (Ethan Brooks, born 3 May 1980)" */
export function offerText(kept: readonly KeptUpload[], locale?: string): string {
  const files = kept.length === 1 ? '1 file was' : `${kept.length} files were`;
  const seen = new Map<string, KeptPatient>();
  for (const { patient } of kept) if (!seen.has(patient.id)) seen.set(patient.id, patient);
  const named = [...seen.values()].map(({ name, identifier }) =>
    nameWithIdentifier(name, identifier, locale),
  );
  const shown = named.length > 3 ? [...named.slice(0, 3), `${named.length - 3} more`] : named;
  return `${files} not uploaded when the program last closed (${shown.join('; ')})`;
}

/** Names the kept files that cannot be sent again, and why. */
export function problemsText(back: readonly HandedBack[]): string {
  const failed = back.filter((entry) => entry.problem !== undefined);
  const files = failed.length === 1 ? '1 file' : `${failed.length} files`;
  const reasons = failed.map(({ name, problem }) =>
    problem === 'gone' ? `${name} is no longer there` : `${name} has changed since it was added`,
  );
  return `${files} could not be uploaded again: ${reasons.join('; ')}`;
}

async function referenceOf(file: File): Promise<KeptFileReference> {
  const id = await handedIdOf(file);
  if (id !== null) return { id };
  return { name: file.name, size: file.size, lastModified: file.lastModified };
}

export function createUnsentWork({ host, store, requeue }: UnsentWorkDeps): UnsentWork {
  // The account whose list the host keeps now; null while nobody is signed in.
  let bound: string | null = null;
  let offer: UnsentOffer | null = null;
  const listeners = new Set<() => void>();
  const setOffer = (next: UnsentOffer | null) => {
    offer = next;
    for (const listener of [...listeners]) listener();
  };

  // The host's list changes in the order the queue did: an item is added before it is removed.
  let chain: Promise<unknown> = Promise.resolve();
  const send = (change: () => Promise<unknown>) => {
    chain = chain.then(change).catch((reason: unknown) => {
      console.error('Failed to keep the uploads not sent yet:', loggable(reason));
    });
  };
  const remove = (keys: string[]) => {
    if (keys.length > 0) send(() => host.invoke(HOST_CALLS.unsentRemove, { keys }));
  };

  const follow = (event: UploadEvent) => {
    if (bound === null) return;
    switch (event.type) {
      case 'queued': {
        const queuedAt = Date.now();
        const items = event.items;
        send(async () => {
          const kept: KeptItem[] = [];
          for (const item of items) {
            kept.push({
              key: item.id,
              file: await referenceOf(item.file),
              patient: {
                id: item.patientId,
                name: item.patientName,
                identifier: item.patientIdentifier,
              },
              queuedAt,
            });
          }
          return host.invoke(HOST_CALLS.unsentAdd, { items: kept });
        });
        break;
      }
      case 'itemUpdated':
        if (event.changes.status === 'completed') remove([event.id]);
        break;
      case 'itemRemoved':
        remove([event.id]);
        break;
      case 'allCleared':
        // The account signs out: what it left unsent goes with it.
        send(() => host.invoke(HOST_CALLS.unsentClear, {}));
        bound = null;
        setOffer(null);
        break;
      default:
        break;
    }
  };
  store.subscribe(follow);

  async function bind(account: string): Promise<void> {
    // Signing in binds the same account at more than one step.
    if (account === bound) return;
    bound = null;
    setOffer(null);
    try {
      const kept = (await host.invoke(HOST_CALLS.unsentOpen, { account })) as KeptUpload[];
      bound = account;
      if (kept.length > 0) setOffer({ kind: 'offer', kept });
    } catch (reason) {
      console.error('Failed to keep the uploads not sent yet:', loggable(reason));
    }
  }

  async function uploadThem(): Promise<void> {
    if (offer?.kind !== 'offer') return;
    const { kept } = offer;
    let back: HandedBack[];
    try {
      back = (await host.invoke(HOST_CALLS.unsentHandBack, {
        keys: kept.map((upload) => upload.key),
      })) as HandedBack[];
    } catch (reason) {
      console.error('Failed to find the files not uploaded:', loggable(reason));
      setOffer({ kind: 'offer', kept, note: LOOK_UP_FAILED });
      return;
    }
    const failed = back.filter((entry) => entry.problem !== undefined);
    setOffer(failed.length > 0 ? { kind: 'problems', text: problemsText(back) } : null);
    // Named now, so no longer kept.
    remove(failed.map((entry) => entry.key));
    // One run a patient, in the order they were queued. Each group's kept entries go once its new
    // items are queued (and so kept under their new keys); the runs follow one another. A file on
    // its way when the program stopped may have been stored without the program hearing of it:
    // the run looks for it among the patient's files before it sends it.
    const sendable = back.filter((entry) => entry.file !== undefined);
    const runs: Promise<void>[] = [];
    let start = 0;
    while (start < sendable.length) {
      let end = start + 1;
      while (end < sendable.length && sendable[end]?.patient.id === sendable[start]?.patient.id) {
        end += 1;
      }
      const group = sendable.slice(start, end);
      const first = group[0] as HandedBack;
      const since = Math.min(...group.map((entry) => entry.queuedAt));
      const files = group.map((entry) => new HandedFile(entry.file as HandedFileInfo));
      runs.push(requeue(files, first.patient, since));
      remove(group.map((entry) => entry.key));
      start = end;
    }
    await Promise.all(runs);
  }

  function dismiss(): void {
    if (offer?.kind === 'offer') remove(offer.kept.map((upload) => upload.key));
    setOffer(null);
  }

  return {
    bind,
    getOffer: () => offer,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    uploadThem,
    dismiss,
  };
}
