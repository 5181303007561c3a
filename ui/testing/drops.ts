// Drags and drops of files as the web view delivers them: a transfer that says it carries files,
// whose items hand out file-system entries, so a dropped folder opens as it does in the program.
// Entries answer on a later turn, as the web view's do.

import { fireEvent } from '@testing-library/react';

export interface DropFolder {
  readonly kind: 'folder';
  readonly name: string;
  readonly children: readonly DropFixture[];
  /** Entries per answer of the folder's reader; all at once when not given. */
  readonly batchSize?: number;
  /** The folder's listing fails. */
  readonly unreadable?: boolean;
}

/** A file whose entry fails to give its contents (gone or not readable since the drag began). */
export interface UnreadableFile {
  readonly kind: 'unreadable';
  readonly name: string;
}

export type DropFixture = File | DropFolder | UnreadableFile;

export function folder(
  name: string,
  children: readonly DropFixture[],
  options: { batchSize?: number; unreadable?: boolean } = {},
): DropFolder {
  return { kind: 'folder', name, children, ...options };
}

export function unreadableFile(name: string): UnreadableFile {
  return { kind: 'unreadable', name };
}

/** A file of the given name and media type ("" for none) holding `size` bytes. */
export function fileOf(name: string, type = '', size = 3): File {
  return new File(['x'.repeat(size)], name, { type });
}

const later = (answer: () => void) => void Promise.resolve().then(answer);
const readError = () => new DOMException('A requested file or directory could not be found.');

/** The parts of a file-system entry that the program reads. */
export interface FakeEntry {
  readonly name: string;
  readonly isFile: boolean;
  readonly isDirectory: boolean;
  file?(onFile: (file: File) => void, onError?: (error: unknown) => void): void;
  createReader?(): {
    readEntries(
      onEntries: (entries: FakeEntry[]) => void,
      onError?: (error: unknown) => void,
    ): void;
  };
}

/** A file-system entry for the fixture, as `webkitGetAsEntry()` gives one. */
export function entryOf(fixture: DropFixture): FakeEntry {
  if (fixture instanceof File) {
    return {
      name: fixture.name,
      isFile: true,
      isDirectory: false,
      file: (onFile) => later(() => onFile(fixture)),
    };
  }
  if (fixture.kind === 'unreadable') {
    return {
      name: fixture.name,
      isFile: true,
      isDirectory: false,
      file: (_onFile, onError) => later(() => onError?.(readError())),
    };
  }
  const { name, children, batchSize = children.length, unreadable = false } = fixture;
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader: () => {
      let next = 0;
      return {
        readEntries: (onEntries, onError) =>
          later(() => {
            if (unreadable) return onError?.(readError());
            const batch = children.slice(next, next + Math.max(batchSize, 1));
            next += batch.length;
            onEntries(batch.map(entryOf));
          }),
      };
    },
  };
}

/** The `dataTransfer` of a drag carrying the fixtures, in their order. */
export function fileTransfer(fixtures: readonly DropFixture[]) {
  const files = fixtures.filter((fixture) => fixture instanceof File);
  return {
    types: ['Files'],
    dropEffect: 'none',
    effectAllowed: 'all',
    files,
    items: fixtures.map((fixture) => ({
      kind: 'file',
      type: fixture instanceof File ? fixture.type : '',
      webkitGetAsEntry: () => entryOf(fixture),
      getAsFile: () => (fixture instanceof File ? fixture : null),
    })),
  };
}

/** The `dataTransfer` of a drag of text or of a link: no files. */
export function textTransfer(text: string, type = 'text/plain') {
  return {
    types: [type],
    dropEffect: 'none',
    effectAllowed: 'all',
    files: [],
    items: [{ kind: 'string', type, getAsFile: () => null, getAsString: () => text }],
  };
}

/**
 * The `dataTransfer` of files dragged from the desktop as this web view hands it to the page: a
 * drag of links that cannot be read, and no files. The files themselves are dropped on the fake
 * host's desktop.
 */
export function desktopTransfer() {
  return textTransfer('', 'text/uri-list');
}

type Transfer = ReturnType<typeof fileTransfer> | ReturnType<typeof textTransfer>;

/** Drags the transfer onto the target, as the pointer brings it there. */
export function dragOnto(target: Element, dataTransfer: Transfer): void {
  fireEvent.dragEnter(target, { dataTransfer });
  fireEvent.dragOver(target, { dataTransfer });
}

/**
 * Drags the fixtures onto the target and drops them there. Answers whether the drop was taken
 * (cancelled), so that the web view would not open the files itself.
 */
export function dropFiles(target: Element, fixtures: readonly DropFixture[]): boolean {
  const dataTransfer = fileTransfer(fixtures);
  dragOnto(target, dataTransfer);
  return !fireEvent.drop(target, { dataTransfer });
}
