// A page cache: the pages of a list that the service has answered, kept by key in one store file,
// so that a view can show the last copy of a page at once. The file is opened by the first use and
// the handle kept for the run.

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

export interface PageCache {
  readonly file: string;
  /** The store, opened at the first use and kept; a failed opening is tried again at the next. */
  open: () => Promise<KeyValueStore>;
  /** The page under `key`; none when the store fails or holds no page there. */
  read: <T>(key: string) => Promise<CachedPage<T> | undefined>;
  /** Stores the page under `key`. Fails with the store's failure. */
  write: <T>(key: string, page: CachedPage<T>) => Promise<void>;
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

export function createPageCache(host: HostApi, file: string): PageCache {
  const open = openOnce(host, file);

  async function read<T>(key: string): Promise<CachedPage<T> | undefined> {
    try {
      return asPage<T>(await (await open()).get(key));
    } catch {
      return undefined;
    }
  }

  async function write<T>(key: string, page: CachedPage<T>): Promise<void> {
    await (await open()).set(key, page);
  }

  return { file, open, read, write };
}
