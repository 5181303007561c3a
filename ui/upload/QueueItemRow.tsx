// One queued upload: the file, its size and patient, and where its upload stands. Only a waiting
// or failed item can be removed; an item on its way or done cannot.

import { memo } from 'react';
import type { MouseEvent } from 'react';

import { useApp } from '../appContext';
import { formatFileSize } from '../format';
import {
  AlertCircleIcon,
  Badge,
  Button,
  CheckCircleIcon,
  CrossIcon,
  FileIcon,
  Spinner,
} from '../shell/kit';
import type { QueueItem } from './uploadStore';

export interface QueueItemRowProps {
  item: QueueItem;
}

// Memoised: a run replaces one item at a time, and the other rows of a long queue keep theirs.
export const QueueItemRow = memo(function QueueItemRow({ item }: QueueItemRowProps) {
  const { uploadStore } = useApp();
  const removable = item.status === 'pending' || item.status === 'error';

  const remove = (event: MouseEvent<HTMLButtonElement>) => {
    keepFocusInQueue(event.currentTarget);
    uploadStore.removeFromQueue(item.id);
  };

  return (
    <li className="queue-row">
      <FileIcon className="queue-row-icon" />
      {/* The error text stands beside the name while both fit, and on a line of its own under
          the name when they do not: a long name would otherwise squeeze it to a sliver. */}
      <div className="queue-row-body">
        <div className="queue-row-text">
          <span className="queue-row-name">{item.file.name}</span>
          <span className="queue-row-facts">
            {`${formatFileSize(item.file.size)} · ${item.patientName}`}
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

// The pressed button leaves with its row. Focus goes to the next row that can be removed, else the
// one before, else the queue's heading, so that a keyboard user carries on where the row was.
function keepFocusInQueue(button: HTMLButtonElement) {
  const queue = button.closest('[data-upload-queue]');
  if (!queue) return;
  const buttons = [...queue.querySelectorAll<HTMLElement>('[data-queue-remove]')];
  const index = buttons.indexOf(button);
  const next = buttons[index + 1] ?? buttons[index - 1];
  (next ?? queue.querySelector<HTMLElement>('[data-queue-heading]'))?.focus();
}
