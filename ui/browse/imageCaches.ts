// The images the gallery has downloaded, by file id, as local object URLs. One pair exists for the
// run (the composition root makes it) and every list shares it, so a row shown again while its
// image is still kept draws at once without a download.
//
// The web view holds the bytes behind every object URL until the URL is released, and clinics
// leave the program open all day. So each cache keeps images only up to its budget, lets go of
// the least recently shown first and releases their URLs. An image on screen is held by the view
// that shows it and is never let go while held, even over budget; an image let go is downloaded
// again when it is next shown.

import type { DownloadedFile } from '../service';

export const THUMBNAIL_BUDGET_BYTES = 48 * 1024 * 1024;
// Whole files are fetched only to preview them, up to 25 MiB each: the last few opened are kept.
export const WHOLE_IMAGES_KEPT = 4;

export interface ImageCacheBudget {
  /** The most bytes the images kept may hold together. */
  maxBytes?: number;
  /** The most images kept. */
  maxImages?: number;
}

export interface ImageCache {
  /** The URL of the file's image, which now counts as just shown; undefined when none is kept. */
  get(id: string): string | undefined;
  /** Whether an image is kept for the file; it does not count as shown. */
  has(id: string): boolean;
  /**
   * Readies the keeping of an image about to be downloaded for the file. The function handed back
   * takes the download and answers the URL to show: the image kept already for the file, if any
   * (the download is then released), else the download, now kept. It answers null, having released
   * the download, when the cache was emptied meanwhile (the account that asked has signed out) or
   * when nothing holds the image and the budget has no room for it beside the images held.
   */
  keeperFor(id: string): (image: DownloadedFile) => string | null;
  /**
   * Holds the file's image, kept now or later, while a view shows it; the function handed back lets
   * it go (once, however often it is called), and the image then counts as just shown.
   */
  hold(id: string): () => void;
  /** Releases every image kept. Holds stay with the views that took them. */
  clear(): void;
}

export function createImageCache({
  maxBytes = Infinity,
  maxImages = Infinity,
}: ImageCacheBudget): ImageCache {
  // In the order last shown, least recent first.
  const kept = new Map<string, DownloadedFile>();
  const holds = new Map<string, number>();
  let bytes = 0;
  // Counts the emptyings, so that a download started before one is not kept after it.
  let era = 0;

  const markShown = (id: string, image: DownloadedFile) => {
    kept.delete(id);
    kept.set(id, image);
  };

  // Held images are passed over: the cache stays over budget until they are let go.
  const trim = () => {
    for (const [id, image] of kept) {
      if (bytes <= maxBytes && kept.size <= maxImages) return;
      if (holds.has(id)) continue;
      kept.delete(id);
      bytes -= image.size;
      URL.revokeObjectURL(image.url);
    }
  };

  return {
    get(id) {
      const image = kept.get(id);
      if (image === undefined) return undefined;
      markShown(id, image);
      return image.url;
    },

    has: (id) => kept.has(id),

    keeperFor(id) {
      const since = era;
      return (image) => {
        if (era !== since) {
          URL.revokeObjectURL(image.url);
          return null;
        }
        // Two rows of one file may both download it: the first image stays, as both may show it.
        const present = kept.get(id);
        if (present !== undefined) {
          if (present.url !== image.url) URL.revokeObjectURL(image.url);
          markShown(id, present);
          return present.url;
        }
        kept.set(id, image);
        bytes += image.size;
        trim();
        return kept.has(id) ? image.url : null;
      };
    },

    hold(id) {
      holds.set(id, (holds.get(id) ?? 0) + 1);
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        const count = (holds.get(id) ?? 1) - 1;
        if (count > 0) holds.set(id, count);
        else holds.delete(id);
        const image = kept.get(id);
        if (image !== undefined) markShown(id, image);
        trim();
      };
    },

    clear() {
      era += 1;
      for (const image of kept.values()) URL.revokeObjectURL(image.url);
      kept.clear();
      bytes = 0;
    },
  };
}

export interface ImageCaches {
  /** The image shown in a file's row: the service's thumbnail, or the whole file when it has none. */
  readonly thumbnailCache: ImageCache;
  /** The whole file of an image whose row shows a thumbnail, once its preview has fetched it. */
  readonly fullImageCache: ImageCache;
  /**
   * Releases every image of both, at sign-out: patient images are the account's, and must not
   * be shown to whoever signs in next.
   */
  clear(): void;
}

export interface ImageCachesBudget {
  /** The most bytes the thumbnails kept may hold together. */
  thumbnailBytes?: number;
  /** How many whole files are kept. */
  wholeImages?: number;
}

export function createImageCaches({
  thumbnailBytes = THUMBNAIL_BUDGET_BYTES,
  wholeImages = WHOLE_IMAGES_KEPT,
}: ImageCachesBudget = {}): ImageCaches {
  const thumbnailCache = createImageCache({ maxBytes: thumbnailBytes });
  const fullImageCache = createImageCache({ maxImages: wholeImages });
  return {
    thumbnailCache,
    fullImageCache,
    clear: () => {
      thumbnailCache.clear();
      fullImageCache.clear();
    },
  };
}
