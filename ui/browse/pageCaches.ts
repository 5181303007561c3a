// The run's two page caches, made once by the composition root.

import type { HostApi } from '../platform';
import { createPageCache } from './pageCache';
import type { PageCache } from './pageCache';

export const PATIENT_CACHE_FILE = 'patient-cache.json';
export const FILE_CACHE_FILE = 'file-cache.json';

export interface PageCaches {
  /** patient-cache.json, the patient directory's. */
  readonly patients: PageCache;
  /** file-cache.json, the file catalog's. */
  readonly files: PageCache;
}

export function createPageCaches(host: HostApi): PageCaches {
  return {
    patients: createPageCache(host, PATIENT_CACHE_FILE),
    files: createPageCache(host, FILE_CACHE_FILE),
  };
}
