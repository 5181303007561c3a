// The file catalog: uploaded files a page at a time, for the Upload tab's recent uploads and the
// History tab, each page offered first from file-cache.json and then from the service; and the
// clearing of that cache after every upload run, so the next list starts from the service.

import type { FileRecord, ServiceClient } from '../service';
import { fetchCachedThenFresh } from './cachedThenFresh';
import type { CancelFlag, PageCallbacks } from './cachedThenFresh';
import type { PageCache } from './pageCache';

/** A missing or null member takes its default; any other value is used as it is. */
export interface FilePageRequest extends PageCallbacks<FileRecord> {
  /** 1 by default. */
  page?: number | null;
  /** Files per page, 20 by default. */
  limit?: number | null;
  /** Empty by default: the files of all patients. */
  patientId?: string | null;
  /** Empty by default: files of every type. */
  type?: string | null;
  signal?: CancelFlag | null;
}

export interface FileCatalog {
  fetchFilesPage: (request: FilePageRequest) => Promise<void>;
  /** Empties the file page cache; never fails. */
  clearFileCache: () => Promise<void>;
}

export interface FileCatalogDeps {
  /** The cache over file-cache.json. */
  cache: PageCache;
  service: Pick<ServiceClient, 'listFiles'>;
}

export function createFileCatalog({ cache, service }: FileCatalogDeps): FileCatalog {
  return {
    fetchFilesPage: (request) => {
      const page = request.page ?? 1;
      const limit = request.limit ?? 20;
      const patientId = request.patientId ?? '';
      const type = request.type ?? '';
      // A failed write of this cache says nothing, unlike the patient directory's.
      return fetchCachedThenFresh({
        cache,
        key: `f:${page}:${limit}:${patientId}:${type}`,
        signal: request.signal,
        callbacks: request,
        request: () => service.listFiles({ page, limit, patientId, type }),
      });
    },

    async clearFileCache() {
      // Key by key, in the order listed; the first failure ends the clearing and the keys not yet
      // deleted stay until the next one.
      try {
        const store = await cache.open();
        for (const key of await store.keys()) await store.delete(key);
      } catch {
        // Nothing to report: the next list still shows the service's answer after the stored one.
      }
    },
  };
}
