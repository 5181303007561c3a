// The patient directory: the organization's patients a page at a time, for the patient picker and
// the Patients tab, each page offered first from patient-cache.json and then from the service.

import type { Patient, ServiceClient } from '../service';
import { fetchCachedThenFresh } from './cachedThenFresh';
import type { CancelFlag, PageCallbacks } from './cachedThenFresh';
import type { PageCache } from './pageCache';

/** A missing or null member takes its default; any other value is used as it is. */
export interface PatientPageRequest extends PageCallbacks<Patient> {
  /** 1 by default. */
  page?: number | null;
  /** Patients per page, 20 by default. */
  limit?: number | null;
  /** Empty by default: all patients. */
  search?: string | null;
  signal?: CancelFlag | null;
}

export interface PatientDirectory {
  fetchPatientsPage: (request: PatientPageRequest) => Promise<void>;
}

export interface PatientDirectoryDeps {
  /** The cache over patient-cache.json. */
  cache: PageCache;
  service: Pick<ServiceClient, 'listPatients'>;
}

export function createPatientDirectory({ cache, service }: PatientDirectoryDeps): PatientDirectory {
  return {
    fetchPatientsPage: (request) => {
      const page = request.page ?? 1;
      const limit = request.limit ?? 20;
      const search = request.search ?? '';
      return fetchCachedThenFresh({
        cache,
        // The search text goes in as it is: no trimming, no case folding, a colon stays a colon.
        key: `p:${page}:${limit}:${search}`,
        signal: request.signal,
        callbacks: request,
        request: () => service.listPatients({ page, limit, search }),
        onWriteFailure: (failure) => console.warn('Failed to cache patients:', failure),
      });
    },
  };
}
