// The History tab: every file the service lists for the organization, 30 to a page, newest first.
// A page seen before shows at once from the file page cache and is then replaced by the service's
// answer; the rows of the previous page stay on screen until the new page arrives.

import { useCallback } from 'react';

import { FileList, Pager, SkeletonRow, useBrowse, usePagedList } from '../browse';
import type { PageLoader } from '../browse';
import { Skeleton } from '../kit';
import type { FileRecord } from '../service';
import type { HistoryTabProps } from './contract';

import './history.css';

export const HISTORY_PAGE_SIZE = 30;

export function HistoryTab({ onPatientClick }: HistoryTabProps) {
  const { fileCatalog } = useBrowse();
  const load = useCallback<PageLoader<FileRecord>>(
    (page, signal, deliver) =>
      void fileCatalog.fetchFilesPage({ page, limit: HISTORY_PAGE_SIZE, signal, ...deliver }),
    [fileCatalog],
  );
  const {
    items: files,
    loading,
    page,
    totalPages,
    setPage,
  } = usePagedList(load, 'Failed to fetch files:');

  return (
    <div className="history-tab">
      {/* The file list's day headings stand one level below a section heading; the tab's own
          label says the rest to sighted users. */}
      <h2 className="sr-only">Upload history</h2>
      {loading ? <HistorySkeleton /> : <FileList files={files} onPatientClick={onPatientClick} />}
      {!loading && totalPages > 1 && (
        <Pager page={page} totalPages={totalPages} onPageChange={setPage} />
      )}
    </div>
  );
}

const SKELETON_ROWS = 6;

/** Where the first page will stand: a day's header and six rows, all pulsing. */
function HistorySkeleton() {
  return (
    <div className="history-skeleton" role="status" aria-label="Loading files">
      <div className="history-skeleton-header">
        <Skeleton className="history-skeleton-icon" />
        <Skeleton className="history-skeleton-label" />
      </div>
      {Array.from({ length: SKELETON_ROWS }, (_, row) => (
        <SkeletonRow key={row} leading="square" badge />
      ))}
    </div>
  );
}
