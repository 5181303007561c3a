// The History tab: every file the service lists for the organization, 30 to a page, newest first.
// A page seen before shows at once from the file page cache and is then replaced by the service's
// answer; the rows of the previous page stay on screen until the new page arrives.

import { useEffect, useRef, useState } from 'react';

import { useApp } from '../appContext';
import type { FileRecord } from '../service';
import { Skeleton } from '../shell/kit';
import { FileList } from './FileList';
import type { PatientClickHandler } from './FileList';
import { Pager } from './Pager';
import { SkeletonRow } from './SkeletonRow';

import './history.css';

export const HISTORY_PAGE_SIZE = 30;

export interface HistoryTabProps {
  onPatientClick: PatientClickHandler;
}

export function HistoryTab({ onPatientClick }: HistoryTabProps) {
  const { fileCatalog } = useApp();
  const [files, setFiles] = useState<readonly FileRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [page, setPage] = useState(1);
  const [totalPages, setTotalPages] = useState(1);
  // Read when a page is asked for: rows on display stay there instead of the placeholder.
  const shown = useRef(files);
  useEffect(() => {
    shown.current = files;
  }, [files]);

  useEffect(() => {
    // Each page asked for has its own flag; a newer page or leaving the tab sets the older one, so
    // an answer that comes too late is neither shown nor stored.
    const signal = { cancelled: false };
    if (shown.current.length === 0) setLoading(true);
    const show = (data: FileRecord[], pagination: { totalPages: number }) => {
      setFiles(data);
      setTotalPages(pagination.totalPages);
      setLoading(false);
    };
    void fileCatalog.fetchFilesPage({
      page,
      limit: HISTORY_PAGE_SIZE,
      signal,
      onCached: show,
      onFresh: show,
      onError: (error) => {
        console.error('Failed to fetch files:', error);
        setLoading(false);
      },
    });
    return () => {
      signal.cancelled = true;
    };
  }, [fileCatalog, page]);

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
