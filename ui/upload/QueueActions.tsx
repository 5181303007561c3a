// The buttons beside the queue's heading, and the line that says a run is waiting out an outage.
// Each button goes once there is nothing for it to do; focus then moves to the heading, so it is
// never lost. The queue's live region says what they do.

import { useEffect, useState } from 'react';

import { Button, OfflineIcon, StopIcon, TrashIcon, UndoIcon } from '../kit';
import { useConnectionWait } from './connectionWait';
import type { ConnectionWait } from './connectionWait';
import type { QueueProgress } from './uploadStore';
import { useUploads } from './UploadsProvider';

export interface QueueActionsProps {
  progress: QueueProgress;
  /** Items waiting their turn or on their way: a run goes while there are any. */
  unsent: number;
  focusHeading: () => void;
}

export function QueueActions({ progress, unsent, focusHeading }: QueueActionsProps) {
  const { uploads, store } = useUploads();
  const wait = useConnectionWait(uploads.connection);

  return (
    <div className="upload-queue-actions">
      {wait !== null && <ConnectionLost wait={wait} onTryNow={uploads.connection.tryNow} />}
      {unsent > 0 && (
        <Button
          variant="outline"
          size="xs"
          onClick={() => {
            focusHeading();
            uploads.stop();
          }}
        >
          <StopIcon />
          Stop
        </Button>
      )}
      {progress.failed > 0 && (
        <Button
          variant="outline"
          size="xs"
          onClick={() => {
            focusHeading();
            void uploads.retryFailed();
          }}
        >
          <UndoIcon />
          Retry failed
        </Button>
      )}
      {progress.uploaded > 0 && (
        <Button
          variant="ghost"
          size="xs"
          onClick={() => {
            // The button goes once nothing completed is left; focus stays in the queue.
            focusHeading();
            store.clearCompleted();
          }}
        >
          <TrashIcon />
          Clear completed
        </Button>
      )}
    </div>
  );
}

/** "Connection lost. Trying again in 8 s", counting down, then "… now" while it tries. */
export function connectionLostText(secondsLeft: number | null): string {
  return secondsLeft === null || secondsLeft <= 0
    ? 'Connection lost. Trying again now'
    : `Connection lost. Trying again in ${secondsLeft} s`;
}

/** Whole seconds from now until `retryAt`; null while trying. */
export function secondsUntil(retryAt: number | null): number | null {
  return retryAt === null ? null : Math.max(0, Math.ceil((retryAt - Date.now()) / 1000));
}

function ConnectionLost({ wait, onTryNow }: { wait: ConnectionWait; onTryNow: () => void }) {
  const seconds = useSecondsUntil(wait.retryAt);
  return (
    <>
      <span className="upload-queue-connection">
        <OfflineIcon />
        <span data-queue-connection="">{connectionLostText(seconds)}</span>
      </span>
      <Button variant="outline" size="xs" onClick={onTryNow}>
        Try now
      </Button>
    </>
  );
}

// The seconds left, drawn again every second while there are any.
function useSecondsUntil(retryAt: number | null): number | null {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (retryAt === null) return undefined;
    const timer = setInterval(() => setTick((tick) => tick + 1), 1000);
    return () => clearInterval(timer);
  }, [retryAt]);
  return secondsUntil(retryAt);
}
