// The upload queue as both the Upload and the Patients tab show it: every queued item, from either
// tab, in the order queued. Status changes are read out politely by assistive technology, one
// short sentence per change rather than the whole list again.

import { useCallback, useId, useRef, useState } from 'react';

import { useConnectionWait } from './connectionWait';
import type { ConnectionWait } from './connectionWait';
import { connectionLostText, QueueActions, secondsUntil } from './QueueActions';
import { QueueRows } from './QueueRows';
import { countUnsent, queueProgress, useUploadState } from './uploadStore';
import type { QueueItem, QueueProgress } from './uploadStore';
import { useUploads } from './UploadsProvider';

import './queue.css';

export function UploadQueue() {
  const { store: uploadStore, uploads } = useUploads();
  const { queue } = useUploadState(uploadStore);
  const wait = useConnectionWait(uploads.connection);
  const announcement = useQueueAnnouncement(queue, wait);
  const headingId = useId();
  const heading = useRef<HTMLHeadingElement>(null);
  const focusHeading = useCallback(() => heading.current?.focus(), []);

  if (queue.length === 0) return null;
  const progress = queueProgress(queue);

  return (
    <section className="upload-queue" data-upload-queue="" aria-labelledby={headingId}>
      <div className="upload-queue-header">
        <div className="upload-queue-heading">
          <h2
            id={headingId}
            ref={heading}
            className="upload-queue-title"
            tabIndex={-1}
            data-queue-heading=""
          >
            Upload Queue
          </h2>
          {/* The row being sent soon scrolls out of sight in a long queue; this line does not. */}
          <span className="upload-queue-progress" data-queue-progress="">
            {progressText(progress)}
          </span>
        </div>
        <QueueActions progress={progress} unsent={countUnsent(queue)} focusHeading={focusHeading} />
      </div>
      <QueueRows queue={queue} focusHeading={focusHeading} />
      <p className="sr-only" role="status">
        {announcement}
      </p>
    </section>
  );
}

/** "12 of 200 uploaded", and " · 2 failed" while any failed. */
export function progressText({ total, uploaded, failed }: QueueProgress): string {
  const done = `${uploaded} of ${total} uploaded`;
  return failed > 0 ? `${done} · ${failed} failed` : done;
}

/**
 * The latest change of the queue in words, kept until the next change that is worth saying. A
 * lost connection is said once as the outage begins, not at every second of its count.
 */
function useQueueAnnouncement(queue: readonly QueueItem[], wait: ConnectionWait | null): string {
  // Compared while drawing, as React advises for values that follow a change of input.
  const [seen, setSeen] = useState({ queue, wait });
  const [announcement, setAnnouncement] = useState('');
  if (seen.queue !== queue || seen.wait !== wait) {
    setSeen({ queue, wait });
    const changes = [describeQueueChange(seen.queue, queue)];
    if (seen.wait === null && wait !== null) {
      changes.push(connectionLostText(secondsUntil(wait.retryAt)));
    }
    const change = changes.filter((text) => text !== '').join(' ');
    if (change !== '') setAnnouncement(change);
  }
  return announcement;
}

// New items are counted, not named: a drop of 200 files is one sentence. Removals are the user's
// own doing and go unsaid.
function describeQueueChange(before: readonly QueueItem[], after: readonly QueueItem[]): string {
  const changed: QueueItem[] = [];
  // The store keeps every item it does not change as the same object, in its place, and appends
  // new ones; so a step of a run is told by walking both lists side by side, with nothing made
  // per item. Only a removal from the middle needs the items matched by their ids.
  const shared = Math.min(before.length, after.length);
  let aligned = true;
  for (let i = 0; i < shared && aligned; i += 1) {
    const was = before[i]!;
    const now = after[i]!;
    if (was === now) continue;
    if (was.id !== now.id) aligned = false;
    else if (was.status !== now.status) changed.push(now);
  }
  let added = Math.max(0, after.length - before.length);
  if (!aligned) {
    changed.length = 0;
    added = 0;
    const previous = new Map(before.map((item) => [item.id, item.status]));
    for (const item of after) {
      const status = previous.get(item.id);
      if (status === undefined) added += 1;
      else if (status !== item.status) changed.push(item);
    }
  }
  const sentences = statusSentences(changed);
  if (added > 0) sentences.unshift(added === 1 ? '1 file queued.' : `${added} files queued.`);
  return sentences.join(' ');
}

// A step that fails many items for one reason at once, as Stop does, is one sentence, not one
// per file.
function statusSentences(changed: readonly QueueItem[]): string[] {
  const first = changed[0];
  const alike =
    changed.length > 1 &&
    changed.every((item) => item.status === 'error' && item.error === first?.error);
  if (alike) return [`${changed.length} files failed: ${first?.error ?? ''}`];
  return changed.map(statusSentence);
}

function statusSentence(item: QueueItem): string {
  const name = item.file.name;
  switch (item.status) {
    case 'pending':
      return `${name} queued.`;
    case 'uploading':
      return `${name} uploading.`;
    case 'completed':
      return `${name} uploaded.`;
    case 'error':
      return `${name} failed: ${item.error ?? ''}`;
  }
}
