import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { DownloadedFile } from '../service';
import {
  createImageCache,
  createImageCaches,
  THUMBNAIL_BUDGET_BYTES,
  WHOLE_IMAGES_KEPT,
} from './imageCaches';
import type { ImageCache } from './imageCaches';

let revoked: string[];
beforeEach(() => {
  revoked = [];
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => {
    revoked.push(url);
  });
});

const image = (id: string, size = 10, take = 1): DownloadedFile => ({
  url: `blob:${id}#${take}`,
  size,
});

/** Keeps a download of each file in turn, as rows that show them and go again would. */
function keepAll(cache: ImageCache, ids: string[], size = 10) {
  for (const id of ids) cache.keeperFor(id)(image(id, size));
}

const keptOf = (cache: ImageCache, ids: string[]) => ids.filter((id) => cache.has(id));

describe('thumbnail cache', () => {
  it('stays within its byte budget over 500 thumbnails, letting go of the least recently shown', () => {
    const { thumbnailCache } = createImageCaches();
    // From 64 KiB to about 1 MiB, as the service's thumbnails and small whole files run.
    const sizes = Array.from({ length: 500 }, (_, n) => 64 * 1024 + ((n * 7919) % 16) * 61_440);
    const ids = sizes.map((_, n) => `f${n}`);
    let heaviest = 0;
    ids.forEach((id, n) => {
      thumbnailCache.keeperFor(id)(image(id, sizes[n]));
      const bytes = ids.reduce(
        (sum, kept, k) => sum + (thumbnailCache.has(kept) ? sizes[k]! : 0),
        0,
      );
      heaviest = Math.max(heaviest, bytes);
    });

    expect(heaviest).toBeLessThanOrEqual(THUMBNAIL_BUDGET_BYTES);
    const kept = keptOf(thumbnailCache, ids);
    // The newest run of thumbnails, as many as fit.
    expect(kept).toEqual(ids.slice(ids.length - kept.length));
    const next = sizes[ids.length - kept.length - 1]!;
    expect(kept.reduce((sum, id) => sum + sizes[ids.indexOf(id)]!, 0) + next).toBeGreaterThan(
      THUMBNAIL_BUDGET_BYTES,
    );
    // Every other URL released, each once.
    const dropped = ids.slice(0, ids.length - kept.length);
    expect(revoked).toEqual(dropped.map((id) => image(id).url));
  });

  it('counts a thumbnail shown again from the cache as recent', () => {
    const cache = createImageCache({ maxBytes: 30 });
    keepAll(cache, ['a', 'b', 'c']);
    expect(cache.get('a')).toBe('blob:a#1');
    keepAll(cache, ['d']);
    expect(keptOf(cache, ['a', 'b', 'c', 'd'])).toEqual(['a', 'c', 'd']);
    expect(revoked).toEqual(['blob:b#1']);
  });
});

describe('whole image cache', () => {
  it(`keeps the last ${WHOLE_IMAGES_KEPT} opened, whatever their size`, () => {
    const { fullImageCache } = createImageCaches();
    keepAll(fullImageCache, ['a', 'b', 'c', 'd', 'e', 'f'], 25 * 1024 * 1024);
    expect(keptOf(fullImageCache, ['a', 'b', 'c', 'd', 'e', 'f'])).toEqual(['c', 'd', 'e', 'f']);
    expect(revoked).toEqual(['blob:a#1', 'blob:b#1']);

    // Opened again, c is now the latest; d is the oldest.
    fullImageCache.get('c');
    keepAll(fullImageCache, ['g']);
    expect(keptOf(fullImageCache, ['c', 'd', 'e', 'f', 'g'])).toEqual(['c', 'e', 'f', 'g']);
  });
});

describe('images held on screen', () => {
  it('are never let go while held, even over budget, and go once let go if still over', () => {
    const cache = createImageCache({ maxImages: 2 });
    const release = Object.fromEntries(['a', 'b', 'c'].map((id) => [id, cache.hold(id)]));
    keepAll(cache, ['a', 'b', 'c']);
    expect(keptOf(cache, ['a', 'b', 'c'])).toEqual(['a', 'b', 'c']);
    expect(revoked).toEqual([]);

    // No room beside the held ones: an image nobody holds is released at once.
    expect(cache.keeperFor('d')(image('d'))).toBeNull();
    expect(cache.has('d')).toBe(false);
    expect(revoked).toEqual(['blob:d#1']);

    release.b!();
    expect(keptOf(cache, ['a', 'b', 'c'])).toEqual(['a', 'c']);
    release.a!();
    expect(keptOf(cache, ['a', 'b', 'c'])).toEqual(['a', 'c']);
    expect(revoked).toEqual(['blob:d#1', 'blob:b#1']);
  });

  it('stay held by each view that shows them, however often one lets go', () => {
    const cache = createImageCache({ maxImages: 1 });
    const firstRow = cache.hold('a');
    cache.hold('a');
    keepAll(cache, ['a']);
    firstRow();
    firstRow();
    keepAll(cache, ['b']);
    expect(cache.has('a')).toBe(true);
  });

  it('count as just shown when let go, so older images go first', () => {
    const cache = createImageCache({ maxImages: 2 });
    const release = cache.hold('a');
    keepAll(cache, ['a', 'b']);
    release();
    keepAll(cache, ['c']);
    expect(keptOf(cache, ['a', 'b', 'c'])).toEqual(['a', 'c']);
  });
});

describe('downloads of a file already kept', () => {
  it('show the image kept, and are released', () => {
    const cache = createImageCache({ maxImages: 4 });
    const first = cache.keeperFor('a');
    const second = cache.keeperFor('a');
    expect(second(image('a', 10, 2))).toBe('blob:a#2');
    expect(first(image('a', 10, 1))).toBe('blob:a#2');
    expect(cache.get('a')).toBe('blob:a#2');
    expect(revoked).toEqual(['blob:a#1']);
  });
});

describe('clearing the caches', () => {
  it('releases every image, and a download that arrives after it is released, not kept', () => {
    const images = createImageCaches();
    const held = images.thumbnailCache.hold('a');
    keepAll(images.thumbnailCache, ['a', 'b']);
    keepAll(images.fullImageCache, ['a']);
    const late = images.thumbnailCache.keeperFor('c');

    images.clear();
    expect(revoked.sort()).toEqual(['blob:a#1', 'blob:a#1', 'blob:b#1']);
    expect(['a', 'b'].some((id) => images.thumbnailCache.has(id))).toBe(false);
    expect(images.fullImageCache.has('a')).toBe(false);

    expect(late(image('c'))).toBeNull();
    expect(images.thumbnailCache.has('c')).toBe(false);
    expect(revoked).toContain('blob:c#1');

    // The cache goes on for the next account; the view still on screen lets go as it leaves.
    expect(images.thumbnailCache.keeperFor('a')(image('a', 10, 2))).toBe('blob:a#2');
    held();
    expect(images.thumbnailCache.get('a')).toBe('blob:a#2');
  });
});
