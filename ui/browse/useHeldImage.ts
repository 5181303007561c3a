// Keeps a file's image in its cache for as long as a view shows it.

import { useLayoutEffect } from 'react';

import type { ImageCache } from './imageCaches';

/**
 * Holds the file's image in `cache` while the calling view is on screen; nothing for a null id.
 * The hold is taken as the view is committed, not in a later effect: a download landing in
 * between could otherwise make the cache let go of the image the view has just drawn from it.
 */
export function useHeldImage(cache: ImageCache, id: string | null): void {
  useLayoutEffect(() => (id === null ? undefined : cache.hold(id)), [cache, id]);
}
