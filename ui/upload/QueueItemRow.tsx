// One queued upload: the file, its size and patient, and where its upload stands. Only a waiting
// or failed item can be removed; an item on its way or done cannot.

import { memo } from 'react';
import type { Ref } from 'react';

import { formatFileSize } from '../format';
import { nameWithIdentifier } from '../service';
import {
  AlertCircleIcon,
  Badge,
  Button,
  CheckCircleIcon,
  CrossIcon,
  FileIcon,
  Spinner,
} from '../kit';
import { useUploads } from './UploadsProvider';
import { isRemovable } from './uploadStore';
import type { QueueItem } from './uploadStore';

export interface QueueItemRowProps {
  item: QueueItem;
  /** The item's place in the queue, from 0, and the queue's length: a list drawn in part. */
  index: number;
  count: number;
  /** Where the row stands in the list, in pixels from its top. */
  top: number;
  /** Called as the remove button is pressed, before the item leaves the queue. */
  onRemove: (id: string) => void;
  ref?: Ref<HTMLLIElement>;
}

// Memoised: a run replaces one item at a time, and the other rows keep theirs.
export const QueueItemRow = memo(function QueueItemRow({
  item,
  index,
  count,
  top,
  onRemove,
  ref,
}: QueueItemRowProps) {
  const { store: uploadStore } = useUploads();
  const removable = isRemovable(item);

  const remove = () => {
    onRemove(item.id);
    uploadStore.removeFromQueue(item.id);
  };

  return (
    <li
      ref={ref}
      className="queue-row"
      data-index={index}
      data-queue-item={item.id}
      aria-posinset={index + 1}
      aria-setsize={count}
      style={{ transform: `translateY(${top}px)` }}
    >
      <FileIcon className="queue-row-icon" />
      {/* The error text stands beside the name while both fit, and on a line of its own under
          the name when they do not: a long name would otherwise squeeze it to a sliver. */}
      <div className="queue-row-body">
        <div className="queue-row-text">
          <span className="queue-row-name">{item.file.name}</span>
          <span className="queue-row-facts">
            {`${formatFileSize(item.file.size)} · ${nameWithIdentifier(item.patientName, item.patientIdentifier)}`}
          </span>
        </div>
        {item.status === 'error' && <StatusMark item={item} />}
      </div>
      {item.status !== 'error' && <StatusMark item={item} />}
      {removable && (
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label={`Remove ${item.file.name}`}
          data-queue-remove=""
          onClick={remove}
        >
          <CrossIcon />
        </Button>
      )}
    </li>
  );
});

function StatusMark({ item }: { item: QueueItem }) {
  switch (item.status) {
    case 'pending':
      return <Badge variant="secondary">Queued</Badge>;
    case 'uploading':
      return (
        <span className="queue-row-status">
          <Spinner className="queue-row-spinner" />
          <span className="sr-only">Uploading</span>
        </span>
      );
    case 'completed':
      return (
        <span className="queue-row-status">
          <CheckCircleIcon className="queue-row-done" />
          <span className="sr-only">Uploaded</span>
        </span>
      );
    case 'error':
      return (
        <span className="queue-row-status queue-row-error">
          <AlertCircleIcon />
          <span className="sr-only">Failed: </span>
          <span className="queue-row-error-text">{item.error}</span>
        </span>
      );
  }
}
