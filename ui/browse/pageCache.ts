// A page cache: the pages of a list that the service has answered, kept by key in one store file,
// so that a view can show the last copy of a page at once. The file is opened by the first use and
// the handle kept for the run.
//
// The caches hold one account's patients and files. The account binding hands them from one
// account to another (emptying them first), and every read and write here asks the shared
// ownership whether the caches still belong to the account the page was read for.

import { KeyValueStore } from '../platform';
import type { HostApi } from '../platform';
import type { Pagination } from '../service';

/** The value stored under a page's key. */
export interface CachedPage<T> {
  data: T[];
  pagination: Pagination;
  /** When the page was written, in whole milliseconds since the Unix epoch. */
  timestamp: number;
}

/**
 * Whose pages the caches hold, shared by the caches and the account binding that changes it. The
 * binding alone changes the fields.
 */
export interface CacheOwnership {
  /** Grows each time the caches are emptied for another account. */
  tenure: number;
  /** Bindings asked for and not yet finished. */
  bindingsPending: number;
  /** False while the caches are emptied for another account, and after a binding failed. */
  inService: boolean;
  /** Settles when the bindings asked for so far have finished. */
  lastBinding: Promise<void>;
}

export function createCacheOwnership(): CacheOwnership {
  return {
    tenure: 0,
    bindingsPending: 0,
    inService: true,
    lastBinding: Promise.resolve(),
  };
}

/** Waits until no binding is under way, however many were asked for meanwhile. */
async function bindingsSettled(ownership: CacheOwnership): Promise<void> {
  while (ownership.bindingsPending > 0) await ownership.lastBinding;
}

/** A stored page, with the tenure it was read in, which a later write of that page hands back. */
export interface PageRead<T> {
  page: CachedPage<T> | undefined;
  tenure: number;
}

export interface PageCache {
  readonly file: string;
  /** The store, opened at the first use and kept; a failed opening is tried again at the next. */
  open: () => Promise<KeyValueStore>;
  /** The page under `key`; none when the store fails, when it holds no page, or out of service. */
  read: <T>(key: string) => Promise<PageRead<T>>;
  /**
   * Stores the page under `key`, unless the caches were emptied for another account since it was
   * read (in `tenure`) or are out of service. Fails with the store's failure.
   */
  write: <T>(key: string, page: CachedPage<T>, tenure: number) => Promise<void>;
}

/**
 * Opens a store once for the run: uses that come while the opening is under way wait for the same
 * opening, and a failed opening leaves nothing behind, so the next use tries again.
 */
export function openOnce(host: HostApi, file: string): () => Promise<KeyValueStore> {
  let opening: Promise<KeyValueStore> | null = null;
  return () => {
    opening ??= KeyValueStore.open(host, file, { autosave: true, defaults: {} }).catch(
      (failure: unknown) => {
        opening = null;
        throw failure;
      },
    );
    return opening;
  };
}

// A file edited by hand or left by another version may hold anything under a key.
function asPage<T>(value: unknown): CachedPage<T> | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { data, pagination } = value as Partial<CachedPage<T>>;
  if (!Array.isArray(data) || typeof pagination !== 'object' || pagination === null) {
    return undefined;
  }
  return value as CachedPage<T>;
}

export function createPageCache(host: HostApi, file: string, ownership: CacheOwnership): PageCache {
  const open = openOnce(host, file);

  async function read<T>(key: string): Promise<PageRead<T>> {
    await bindingsSettled(ownership);
    const { tenure } = ownership;
    if (!ownership.inService) return { page: undefined, tenure };
    let value: unknown;
    try {
      value = await (await open()).get(key);
    } catch {
      return { page: undefined, tenure };
    }
    // A binding asked for while the store answered may be emptying the caches for another
    // account. Its verdict decides: the page is offered only when the caches stayed with the
    // account they were read for (a restore binds the same account again as it learns more of
    // it, and that must not hide the stored page).
    await bindingsSettled(ownership);
    if (ownership.tenure !== tenure || !ownership.inService) return { page: undefined, tenure };
    return { page: asPage<T>(value), tenure };
  }

  async function write<T>(key: string, page: CachedPage<T>, tenure: number): Promise<void> {
    const store = await open();
    // Judged with no wait between the verdict and the write, so no emptying comes in between.
    while (ownership.bindingsPending > 0) await ownership.lastBinding;
    if (ownership.tenure !== tenure || !ownership.inService) return;
    await store.set(key, page);
  }

  return { file, open, read, write };
}
