// Files the user dropped on the window from the desktop. The web view tells the page of such a
// drop (a drag of links) but gives it neither the files nor their links; the host, which saw the
// drop itself, lists the files of the latest drop and reads each to the page when its turn to be
// uploaded comes. The host also gives each file's media type as the platform's type database
// finds it on disk, for dropped files and for files picked in the open-file dialog alike.

import mime from 'mime/lite';

import { KindedFailure } from './hostFailure';

/** A dropped file as the host lists it. */
export interface HandedFileInfo {
  id: number;
  name: string;
  size: number;
  /** Milliseconds since the Unix epoch. */
  lastModified: number;
  /** The platform's media type of the file on disk; null when the platform has none. */
  type: string | null;
}

/** A file as a page's `File` knows it, by which the host finds a file the user picked. */
export interface PageFileInfo {
  name: string;
  size: number;
  lastModified: number;
}

export interface HandedFiles {
  /**
   * The files of the latest drop on the window, dropped folders opened at any depth; none for a
   * drop of no local files. A drop is taken once. Rejects with the host's text when any part of
   * the drop cannot be read.
   */
  takeDrop: () => Promise<File[]>;
  /**
   * A file whose bytes can be read: a dropped file with its bytes fetched from the host, any
   * other file as it is. Rejects with the host's failure when it names a kind (the file changed
   * on disk since it was dropped, another program holds it, no file handle is left), otherwise
   * with a "NotReadableError".
   */
  readable: (file: File) => Promise<File>;
  /**
   * The file with the platform's media type: a file the web view gave no type (its name has no
   * extension the web view knows) takes the type the host finds for it on disk, when the host
   * knows the file and the platform has a type for it. Any other file comes back as it is.
   */
  typed: (file: File) => Promise<File>;
}

// This run's secret part of a claim ticket, so that no file of the user's can pass for one.
const TICKET_PREFIX = `vantrell-handed-file:${crypto.randomUUID()}:`;

/**
 * A dropped file before its bytes are fetched: its name, size and time are those of the file on
 * disk, and its type the platform's (the standard table's for its extension when the platform has
 * none), so the intake rule and the queue treat it like any other file. What the web view
 * holds as its bytes is a claim ticket naming the file to the host: a form copies a file appended
 * under a name, and the copy, which is no HandedFile, still carries the ticket.
 */
export class HandedFile extends File {
  readonly handedId: number;

  constructor(info: HandedFileInfo) {
    super([`${TICKET_PREFIX}${info.id}`], info.name, {
      type: info.type ?? mime.getType(info.name) ?? '',
      lastModified: info.lastModified,
    });
    this.handedId = info.id;
    // The size is the one on disk, not the ticket's.
    Object.defineProperty(this, 'size', { value: info.size, enumerable: true });
  }
}

/** The host's id of a dropped file, found also on a copy of it; null for any other file. */
export async function handedIdOf(file: File): Promise<number | null> {
  if (file instanceof HandedFile) return file.handedId;
  // A ticket is short: no larger file needs reading.
  if (file.size <= TICKET_PREFIX.length || file.size > TICKET_PREFIX.length + 16) return null;
  const text = await file.text();
  if (!text.startsWith(TICKET_PREFIX)) return null;
  const id = Number(text.slice(TICKET_PREFIX.length));
  return Number.isSafeInteger(id) && id > 0 ? id : null;
}

/** Bytes of a dropped file, read from the host; rejects with whatever the host says. */
export type ReadHandedBytes = (id: number) => Promise<BlobPart[]>;

/** The platform's media type of a file the host was handed; null when it has none to give. */
export type PlatformTypeOf = (file: PageFileInfo) => Promise<string | null>;

export function createHandedFiles(
  takeDrop: () => Promise<HandedFileInfo[]>,
  readBytes: ReadHandedBytes,
  platformTypeOf: PlatformTypeOf,
): HandedFiles {
  return {
    async takeDrop() {
      return (await takeDrop()).map((info) => new HandedFile(info));
    },
    async readable(file) {
      const id = await handedIdOf(file);
      if (id === null) return file;
      try {
        const parts = await readBytes(id);
        return new File(parts, file.name, { type: file.type, lastModified: file.lastModified });
      } catch (reason) {
        if (reason instanceof KindedFailure) throw reason;
        const text = typeof reason === 'string' ? reason : 'the file could not be read';
        throw new DOMException(text, 'NotReadableError');
      }
    },
    async typed(file) {
      if (file.type !== '' || file instanceof HandedFile) return file;
      const { name, size, lastModified } = file;
      // A host that cannot say leaves the file to the table of extensions, as one with no type.
      const type = await platformTypeOf({ name, size, lastModified }).catch(() => null);
      if (type === null || type === '') return file;
      // The same bytes under the platform's type, so the queue and the upload carry the type the
      // intake judged; name and time stay, so the host still finds the file on disk.
      return new File([file], name, { type, lastModified });
    },
  };
}
