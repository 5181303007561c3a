// One list shown a page at a time: the History tab's files, the Patients tab's patients and a
// patient's latest files. Each page asked for has its own cancel flag; a newer page, a new loader
// (another search text) or leaving the view sets the older one, so an answer that comes too late
// is neither shown nor stored. The rows on screen stay there until the new page arrives.

import { useCallback, useEffect, useRef, useState } from 'react';

import { loggable } from '../platform';
import type { Pagination } from '../service';
import type { CancelFlag, PageCallbacks } from './cachedThenFresh';

/**
 * Asks for one page, counted from 1, and delivers it through the callbacks: the stored copy
 * first if there is one, then the service's answer, or the failure. A new loader (made again
 * with `useCallback` when what it asks for changes) loads the current page anew.
 */
export type PageLoader<T> = (
  page: number,
  signal: CancelFlag,
  deliver: Required<PageCallbacks<T>>,
) => void;

export interface PagedList<T> {
  readonly items: readonly T[];
  /** True until the first page arrives, and while a page is on its way with no rows on screen. */
  readonly loading: boolean;
  /** The page asked for, counted from 1. */
  readonly page: number;
  /** `totalPages` of the last answer. */
  readonly totalPages: number;
  readonly setPage: (page: number) => void;
  /** Puts a record on top at once, as a finished upload does; keeps at most `limit` rows. */
  readonly prepend: (item: T, limit?: number) => void;
}

/** `failureLine` begins the console line that a failed page writes, before the error. */
export function usePagedList<T>(load: PageLoader<T>, failureLine: string): PagedList<T> {
  const [items, setItems] = useState<readonly T[]>([]);
  const [loading, setLoading] = useState(true);
  const [page, setPage] = useState(1);
  const [totalPages, setTotalPages] = useState(1);
  // Read when a page is asked for: rows on display stay there instead of the placeholder.
  const shown = useRef(items);
  useEffect(() => {
    shown.current = items;
  }, [items]);

  useEffect(() => {
    const signal: CancelFlag = { cancelled: false };
    if (shown.current.length === 0) setLoading(true);
    const show = (data: T[], pagination: Pagination) => {
      if (signal.cancelled) return;
      setItems(data);
      setTotalPages(pagination.totalPages);
      setLoading(false);
    };
    load(page, signal, {
      onCached: show,
      onFresh: show,
      onError: (error) => {
        if (signal.cancelled) return;
        console.error(failureLine, loggable(error));
        setLoading(false);
      },
    });
    return () => {
      signal.cancelled = true;
    };
  }, [load, page, failureLine]);

  const prepend = useCallback((item: T, limit?: number) => {
    setItems((current) => {
      const next = [item, ...current];
      return limit === undefined ? next : next.slice(0, limit);
    });
  }, []);

  return { items, loading, page, totalPages, setPage, prepend };
}
