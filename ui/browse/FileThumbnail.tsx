// The square at the start of a file row: the image downloaded for an image file, an icon for any
// other file. A click on a shown image opens the preview.

import { useEffect, useRef, useState } from 'react';
import type { MouseEvent } from 'react';

import type { FileRecord } from '../service';
import { FileIcon, PictureIcon, Skeleton } from '../kit';
import { useBrowse } from './BrowseProvider';
import { useHeldImage } from './useHeldImage';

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
  /**
   * Downloads the image only once the square comes near the view. A list that grows with every
   * upload, far below a long queue, would otherwise fetch and decode an image per file that
   * nobody sees.
   */
  whenNearView?: boolean | undefined;
}

// How far outside the view a square starts its download, so that it is ready as it scrolls in.
const NEAR_VIEW_MARGIN = '400px';

export function FileThumbnail({ file, onClickPreview, whenNearView }: FileThumbnailProps) {
  // A row handed another file (or the same file with another thumbnail) starts afresh, and the
  // download it had running can no longer land on it.
  return (
    <ThumbnailSquare
      key={`${file.id}\n${file.thumbnailUrl ?? ''}`}
      file={file}
      onClickPreview={onClickPreview}
      whenNearView={whenNearView}
    />
  );
}

function ThumbnailSquare({ file, onClickPreview, whenNearView = false }: FileThumbnailProps) {
  const { service, images } = useBrowse();
  const isImage = isPreviewableImage(file);
  const hasThumbnail = Boolean(file.thumbnailUrl);
  const [image, setImage] = useState(() =>
    isImage ? (images.thumbnailCache.get(file.id) ?? null) : null,
  );
  const [failed, setFailed] = useState(false);
  const placeholder = useRef<HTMLDivElement>(null);
  // A web view that cannot tell where the square is downloads at once, as any other list does.
  const [nearView, setNearView] = useState(
    !whenNearView || typeof IntersectionObserver === 'undefined',
  );
  const needsDownload = isImage && image === null && !failed && nearView;
  useHeldImage(images.thumbnailCache, isImage ? file.id : null);

  useEffect(() => {
    const square = placeholder.current;
    if (nearView || !square) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setNearView(true);
      },
      { rootMargin: NEAR_VIEW_MARGIN },
    );
    observer.observe(square);
    return () => observer.disconnect();
  }, [nearView]);

  useEffect(() => {
    if (!needsDownload) return;
    // Cleared when the row goes: a late result is then neither shown nor kept (its URL is
    // released), so the next list that shows this file downloads it again.
    let live = true;
    const keep = images.thumbnailCache.keeperFor(file.id);
    service.downloadFile(file.id, hasThumbnail).then(
      (download) => {
        if (!live) {
          URL.revokeObjectURL(download.url);
          return;
        }
        const url = keep(download);
        // None when the account has signed out meanwhile: the row is on its way out.
        if (url !== null) setImage(url);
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
    return <Skeleton ref={placeholder} className="file-thumbnail" data-state="loading" />;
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
    service.downloadFile(file.id, false).then(images.fullImageCache.keeperFor(file.id), () => {});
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
