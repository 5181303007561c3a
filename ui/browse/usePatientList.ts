// The organization's patients, 20 a page, with a search text that is searched on the service's
// side. Each change of the text asks at once for the page on screen; once the text has rested,
// the list goes back to page 1.

import { useCallback, useEffect, useRef, useState } from 'react';

import type { Patient } from '../service';
import { useBrowse } from './BrowseProvider';
import { usePagedList } from './usePagedList';
import type { PagedList, PageLoader } from './usePagedList';

export const PATIENTS_PAGE_SIZE = 20;
/** How long after the last change of the search box the list goes back to page 1. */
export const PAGE_RESET_DELAY_MS = 300;

export interface PatientList extends PagedList<Patient> {
  readonly search: string;
  readonly changeSearch: (text: string) => void;
}

export function usePatientList(): PatientList {
  const { patientDirectory } = useBrowse();
  const [search, setSearch] = useState('');
  const load = useCallback<PageLoader<Patient>>(
    (page, signal, deliver) =>
      void patientDirectory.fetchPatientsPage({
        page,
        limit: PATIENTS_PAGE_SIZE,
        search,
        signal,
        ...deliver,
      }),
    [patientDirectory, search],
  );
  const list = usePagedList(load, 'Failed to fetch patients:');

  const pageReset = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(pageReset.current), []);
  const { page, setPage } = list;
  const changeSearch = useCallback(
    (text: string) => {
      setSearch(text);
      clearTimeout(pageReset.current);
      const pageAtChange = page;
      pageReset.current = setTimeout(() => {
        pageReset.current = undefined;
        if (pageAtChange !== 1) setPage(1);
      }, PAGE_RESET_DELAY_MS);
    },
    [page, setPage],
  );

  return { ...list, search, changeSearch };
}
