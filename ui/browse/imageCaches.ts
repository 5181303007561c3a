// The images the gallery has downloaded, by file id, as local object URLs. One pair exists for the
// run (the composition root makes it) and every list shares it; the maps only grow, and the URLs
// are never released, so a row shown again draws at once without a download.

export interface ImageCaches {
  /** The image shown in a file's row: the service's thumbnail, or the whole file when it has none. */
  readonly thumbnailCache: Map<string, string>;
  /** The whole file of an image whose row shows a thumbnail, once its preview has fetched it. */
  readonly fullImageCache: Map<string, string>;
}

export function createImageCaches(): ImageCaches {
  return { thumbnailCache: new Map(), fullImageCache: new Map() };
}
