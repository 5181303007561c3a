// Files the user dropped on the window from the desktop. The web view tells the page of such a
// drop (a drag of links) but gives it neither the files nor their links; the host, which saw the
// drop itself, lists the files of the latest drop and reads each to the page when its turn to be
// uploaded comes.

import mime from 'mime/lite';

/** A dropped file as the host lists it. */
export interface HandedFileInfo {
  id: number;
  name: string;
  size: number;
  /** Milliseconds since the Unix epoch. */
  lastModified: number;
}

export interface HandedFiles {
  /**
   * The files of the latest drop on the window, dropped folders opened at any depth; none for a
   * drop of no local files. A drop is taken once. Rejects with the host's text when any part of
   * the drop cannot be read.
   */
  takeDrop(): Promise<File[]>;
  /**
   * A file whose bytes can be read: a dropped file with its bytes fetched from the host, any
   * other file as it is. Rejects with a "NotReadableError" when the file is gone or has changed
   * on disk since it was dropped.
   */
  readable(file: File): Promise<File>;
}

/**
 * A dropped file before its bytes are fetched: its name, type, size and time are those of the
 * file on disk, so the intake rule and the queue treat it like any other file; its bytes come
 * through `HandedFiles.readable`.
 */
export class HandedFile extends File {
  readonly handedId: number;

  constructor(info: HandedFileInfo) {
    super([], info.name, { type: mime.getType(info.name) ?? '', lastModified: info.lastModified });
    this.handedId = info.id;
    // The web view's own file has no bytes; the size is the one on disk.
    Object.defineProperty(this, 'size', { value: info.size, enumerable: true });
  }
}

/** Bytes of a dropped file, read from the host; rejects with whatever the host says. */
export type ReadHandedBytes = (id: number) => Promise<BlobPart[]>;

export function createHandedFiles(
  takeDrop: () => Promise<HandedFileInfo[]>,
  readBytes: ReadHandedBytes,
): HandedFiles {
  return {
    async takeDrop() {
      return (await takeDrop()).map((info) => new HandedFile(info));
    },
    async readable(file) {
      if (!(file instanceof HandedFile)) return file;
      try {
        const parts = await readBytes(file.handedId);
        return new File(parts, file.name, { type: file.type, lastModified: file.lastModified });
      } catch (reason) {
        const text = typeof reason === 'string' ? reason : 'the file could not be read';
        throw new DOMException(text, 'NotReadableError');
      }
    },
  };
}
