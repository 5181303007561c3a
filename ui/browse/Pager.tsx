// The pager under a paged list, shared by the History and Patients tabs: "Previous", the position,
// "Next". The owner decides when it shows; the page number may stand beyond the total when the
// service's count shrank meanwhile, and then only "Previous" leads back.

import { Button } from '../kit';

import './pager.css';

export interface PagerProps {
  /** The page asked for, counted from 1. */
  page: number;
  /** `totalPages` of the last answer. */
  totalPages: number;
  onPageChange: (page: number) => void;
}

export function Pager({ page, totalPages, onPageChange }: PagerProps) {
  return (
    <nav className="pager" aria-label="Pages">
      <Button
        variant="outline"
        size="sm"
        disabled={page <= 1}
        onClick={() => onPageChange(page - 1)}
      >
        Previous
      </Button>
      <span className="pager-position" aria-live="polite">
        Page {page} of {totalPages}
      </span>
      <Button
        variant="outline"
        size="sm"
        disabled={page >= totalPages}
        onClick={() => onPageChange(page + 1)}
      >
        Next
      </Button>
    </nav>
  );
}
