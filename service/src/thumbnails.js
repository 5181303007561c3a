import { rm } from 'node:fs/promises';
import sharp from 'sharp';

export const THUMBNAIL_SIZE = 256;
export const THUMBNAIL_MEDIA_TYPE = 'image/jpeg';

// Keep sharp from holding every decoded image in its cache and from using both cores on one file.
sharp.cache(false);
sharp.concurrency(1);

function thumbnailOf(input) {
  return sharp(input, { failOn: 'error' })
    .rotate()
    .resize(THUMBNAIL_SIZE, THUMBNAIL_SIZE, { fit: 'inside', withoutEnlargement: true })
    .flatten({ background: '#ffffff' })
    .jpeg({ quality: 80 });
}

/**
 * Writes a JPEG of at most 256 px on each side. Resolves to false when sharp cannot read the file
 * (a format it lacks, or bytes that only claim to be an image): such a file simply has no
 * thumbnail.
 */
export async function makeThumbnail(source, target) {
  try {
    await thumbnailOf(source).toFile(target);
    return true;
  } catch {
    await rm(target, { force: true });
    return false;
  }
}

/** The thumbnail of an image in memory, made the same way; rejects when sharp cannot read it. */
export function thumbnailBytes(bytes) {
  return thumbnailOf(bytes).toBuffer();
}
