// How many views listen for finished uploads: a view that is gone must have stopped, or the run
// would keep calling into it.

import { vi } from 'vitest';

import type { App } from '../app';

/** Watches the subscriptions to `app`'s finished uploads from now on; call before drawing. */
export function countUploadListeners(app: App): () => number {
  const subscribe = app.uploads.onUploaded.bind(app.uploads);
  let listening = 0;
  vi.spyOn(app.uploads, 'onUploaded').mockImplementation((listener) => {
    const unsubscribe = subscribe(listener);
    listening += 1;
    let ended = false;
    return () => {
      if (!ended) listening -= 1;
      ended = true;
      unsubscribe();
    };
  });
  return () => listening;
}
