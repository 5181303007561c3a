// One page of a list, cached then fresh: the stored copy of the page is offered first, then the
// service's answer, which replaces the stored copy. The patient directory and the file catalog
// both fetch their pages this way; they differ only in the key, the request and what a failed
// write of the cache says.

import type { ListResponse, Pagination } from '../service';
import type { PageCache } from './pageCache';

/** Set by the caller when it no longer wants the results: its view went away, or asked anew. */
export interface CancelFlag {
  cancelled: boolean;
}

/** Where a page fetch delivers; each is called at most once, and none after a cancel. */
export interface PageCallbacks<T> {
  /** The stored copy of the page, before anything else. */
  onCached?: (data: T[], pagination: Pagination) => void;
  /** The service's answer. */
  onFresh?: (data: T[], pagination: Pagination) => void;
  /** The request failed, and no stored copy had been offered. */
  onError?: (error: unknown) => void;
}

export interface PageFetch<T> {
  cache: PageCache;
  key: string;
  signal?: CancelFlag | null;
  callbacks: PageCallbacks<T>;
  /** Sends the request for the page. */
  request: () => Promise<ListResponse<T>>;
  /** Told when the answer could not be stored; the caller already has the page by then. */
  onWriteFailure?: (failure: unknown) => void;
}

/** Completes once the page has been delivered and stored; never fails for the service or store. */
export async function fetchCachedThenFresh<T>(fetch: PageFetch<T>): Promise<void> {
  const { cache, key, signal, callbacks, request } = fetch;
  const wanted = () => signal?.cancelled !== true;

  // The request waits for the cache read, so the stored copy is always offered first.
  const { page: stored, tenure } = await cache.read<T>(key);
  let offered = false;
  if (stored && wanted()) {
    offered = true;
    callbacks.onCached?.(stored.data, stored.pagination);
  }

  let fresh: ListResponse<T>;
  try {
    fresh = await request();
    // A cancelled request still runs to its end; its answer is neither delivered nor stored.
    if (!wanted()) return;
    callbacks.onFresh?.(fresh.data, fresh.pagination);
  } catch (error) {
    // With a stored copy on screen, the caller keeps showing it.
    if (!offered && wanted()) callbacks.onError?.(error);
    return;
  }

  const page = { data: fresh.data, pagination: fresh.pagination, timestamp: Date.now() };
  try {
    await cache.write(key, page, tenure);
  } catch (failure) {
    fetch.onWriteFailure?.(failure);
  }
}
