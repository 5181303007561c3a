// One pulsing placeholder row of a list that is still loading: a leading mark, a long bar over a
// short one, and optionally a badge at the end. The lists of files and of patients draw theirs
// from it, so a placeholder stands where its row will.

import { Skeleton } from '../kit';

import './skeleton-row.css';

export interface SkeletonRowProps {
  /** A file row's square thumbnail, or a patient row's round avatar. */
  leading: 'square' | 'circle';
  /** A badge-sized pill at the end, as a file row's type badge. */
  badge?: boolean;
}

export function SkeletonRow({ leading, badge = false }: SkeletonRowProps) {
  return (
    <div className="skeleton-row">
      <Skeleton className="skeleton-row-leading" data-shape={leading} />
      <div className="skeleton-row-text">
        <Skeleton className="skeleton-row-long" />
        <Skeleton className="skeleton-row-short" />
      </div>
      {badge && <Skeleton className="skeleton-row-badge" />}
    </div>
  );
}
