// Waiting out an outage: the pauses between tries of an upload that got no answer, and where the
// wait stands, for the queue heading to show. One wait at a time: runs send one file after
// another, so only one item can be waiting.

import { useSyncExternalStore } from 'react';

/** The pause before each new try: 2, 4, 8 and 16 s, then every 30 s for as long as it takes. */
export const RETRY_DELAYS_MS: readonly number[] = [2_000, 4_000, 8_000, 16_000, 30_000];

/** The pause before try number `tried` + 1, after `tried` tries that got no answer. */
export function retryDelay(tried: number): number {
  const index = Math.min(Math.max(tried - 1, 0), RETRY_DELAYS_MS.length - 1);
  return RETRY_DELAYS_MS[index]!;
}

/** A run that lost the connection: when it tries again, or null while it is trying. */
export interface ConnectionWait {
  readonly retryAt: number | null;
}

export interface ConnectionWaits {
  /** The wait under way, or null when no run is waiting. */
  getState: () => ConnectionWait | null;
  subscribe: (listener: () => void) => () => void;
  /**
   * Pauses for `ms`, shown as a wait until then; resolves early when `signal` aborts or the user
   * asks to try now. Afterwards the wait shows as trying until `end` or the next pause.
   */
  pause: (ms: number, signal: AbortSignal) => Promise<void>;
  /** Ends the pause under way at once, if any. */
  tryNow: () => void;
  /** The item's outcome is known: nothing is waiting any more. */
  end: () => void;
}

export function createConnectionWaits(now: () => number = Date.now): ConnectionWaits {
  let state: ConnectionWait | null = null;
  let wake: (() => void) | null = null;
  const listeners = new Set<() => void>();

  const set = (next: ConnectionWait | null) => {
    if (next === state) return;
    state = next === null ? null : Object.freeze({ ...next });
    for (const listener of [...listeners]) listener();
  };

  function pause(ms: number, signal: AbortSignal): Promise<void> {
    set({ retryAt: now() + ms });
    return new Promise((resolve) => {
      if (signal.aborted) {
        set(null);
        resolve();
        return;
      }
      const done = () => {
        clearTimeout(timer);
        signal.removeEventListener('abort', stopped);
        wake = null;
        set({ retryAt: null });
        resolve();
      };
      const stopped = () => {
        done();
        set(null);
      };
      const timer = setTimeout(done, ms);
      signal.addEventListener('abort', stopped);
      wake = done;
    });
  }

  return {
    getState: () => state,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    pause,
    tryNow: () => wake?.(),
    end: () => set(null),
  };
}

/** The wait under way in a view, drawn again when it starts, turns to trying, or ends. */
export function useConnectionWait(
  waits: Pick<ConnectionWaits, 'getState' | 'subscribe'>,
): ConnectionWait | null {
  return useSyncExternalStore(waits.subscribe, waits.getState);
}
