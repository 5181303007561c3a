// The square at the start of a file row: the image downloaded for an image file, an icon for any
// other file. A click on a shown image opens the preview.

import { useEffect, useState } from 'react';
import type { MouseEvent } from 'react';

import { useApp } from '../appContext';
import type { FileRecord } from '../service';
import { FileIcon, PictureIcon, Skeleton } from '../shell/kit';

/** The media types whose rows get a thumbnail and a preview, compared exactly, case and all. */
export const previewableImageTypes: readonly string[] = [
  'image/jpeg',
  'image/png',
  'image/webp',
  'image/gif',
  'image/heic',
  'image/heif',
  'image/bmp',
  'image/tiff',
];

export function isPreviewableImage(file: FileRecord): boolean {
  return previewableImageTypes.includes(file.mimeType);
}

export interface FileThumbnailProps {
  file: FileRecord;
  /**
   * Opens the preview on the local URL given; `opener` is the square's button, to take the focus
   * back when the preview closes.
   */
  onClickPreview: (url: string, opener: HTMLElement) => void;
}

export function FileThumbnail({ file, onClickPreview }: FileThumbnailProps) {
  // A row handed another file (or the same file with another thumbnail) starts afresh, and the
  // download it had running can no longer land on it.
  return (
    <ThumbnailSquare
      key={`${file.id}\n${file.thumbnailUrl ?? ''}`}
      file={file}
      onClickPreview={onClickPreview}
    />
  );
}

function ThumbnailSquare({ file, onClickPreview }: FileThumbnailProps) {
  const { service, images } = useApp();
  const isImage = isPreviewableImage(file);
  const hasThumbnail = Boolean(file.thumbnailUrl);
  const [image, setImage] = useState(() =>
    isImage ? (images.thumbnailCache.get(file.id) ?? null) : null,
  );
  const [failed, setFailed] = useState(false);
  const needsDownload = isImage && image === null && !failed;

  useEffect(() => {
    if (!needsDownload) return;
    // Cleared when the row goes: a late result is then neither shown nor cached, so the next
    // list that shows this file downloads it again.
    let live = true;
    service.downloadFile(file.id, hasThumbnail).then(
      (url) => {
        if (!live) return;
        images.thumbnailCache.set(file.id, url);
        setImage(url);
      },
      () => {
        // Remembered by this row only: it does not try again, a row made later does.
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [needsDownload, service, images, file.id, hasThumbnail]);

  if (!isImage) {
    return (
      <div className="file-thumbnail" data-state="document" role="img" aria-label="Document">
        <FileIcon />
      </div>
    );
  }
  if (failed) {
    return (
      <div className="file-thumbnail" data-state="failed" role="img" aria-label="No preview">
        <PictureIcon />
      </div>
    );
  }
  if (image === null) {
    return <Skeleton className="file-thumbnail" data-state="loading" />;
  }

  const openPreview = (event: MouseEvent<HTMLButtonElement>) => {
    const opener = event.currentTarget;
    if (!hasThumbnail) {
      // The square already shows the whole file.
      onClickPreview(image, opener);
      return;
    }
    const whole = images.fullImageCache.get(file.id);
    if (whole !== undefined) {
      onClickPreview(whole, opener);
      return;
    }
    // The thumbnail opens at once; the whole file is fetched for the next opening, and the
    // preview now open keeps the thumbnail. A failure is ignored: the next opening tries again.
    onClickPreview(image, opener);
    service.downloadFile(file.id, false).then(
      (url) => images.fullImageCache.set(file.id, url),
      () => {},
    );
  };

  return (
    <button
      type="button"
      className="file-thumbnail"
      data-state="shown"
      aria-label={`Preview ${file.name}`}
      onClick={openPreview}
    >
      <img src={image} alt="" />
    </button>
  );
}
