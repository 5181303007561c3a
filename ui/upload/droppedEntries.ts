// The files of one drop, with every dropped folder opened at any depth. The web view hands a drop
// over as file-system entries; these types are the part of them that is read here, so tests can
// hand in entries of their own.

export interface DroppedEntry {
  readonly name: string;
  readonly isFile: boolean;
  readonly isDirectory: boolean;
}

export interface DroppedFileEntry extends DroppedEntry {
  file(onFile: (file: File) => void, onError?: (error: unknown) => void): void;
}

export interface DroppedDirectoryEntry extends DroppedEntry {
  createReader(): DroppedDirectoryReader;
}

export interface DroppedDirectoryReader {
  readEntries(
    onEntries: (entries: DroppedEntry[]) => void,
    onError?: (error: unknown) => void,
  ): void;
}

/** The parts of a drop's `DataTransfer` read here; test doubles give only these. */
export interface DropData {
  readonly types: readonly string[];
  readonly items?: ArrayLike<DropItem>;
  readonly files?: ArrayLike<File>;
}

export interface DropItem {
  readonly kind: string;
  webkitGetAsEntry?(): DroppedEntry | null;
  getAsFile(): File | null;
}

/**
 * Whether a drag may carry files. A drag of plain text does not. This web view hands a desktop
 * drop over as a drag of links (text/uri-list) without files, and nothing tells it from a drag of
 * web links, so a drag of links counts too; the host knows at the drop whether files came.
 */
export function carriesFiles(data: Pick<DropData, 'types'> | null | undefined): boolean {
  if (data == null) return false;
  const types = Array.from(data.types);
  return types.includes('Files') || types.includes('text/uri-list');
}

function isFileEntry(entry: DroppedEntry): entry is DroppedFileEntry {
  return entry.isFile;
}

function isDirectoryEntry(entry: DroppedEntry): entry is DroppedDirectoryEntry {
  return entry.isDirectory;
}

/** An entry over a file the web view gave without one. */
function entryOf(file: File): DroppedFileEntry {
  return { name: file.name, isFile: true, isDirectory: false, file: (onFile) => onFile(file) };
}

/**
 * The dropped entries in the drop's order, or null when an item cannot be read. Call it during
 * the drop event: the web view empties the drop's items once the event is over.
 */
export function entriesOfDrop(data: DropData): DroppedEntry[] | null {
  if (data.items === undefined) return Array.from(data.files ?? [], entryOf);
  const entries: DroppedEntry[] = [];
  for (const item of Array.from(data.items)) {
    if (item.kind !== 'file') continue;
    const entry = item.webkitGetAsEntry?.() ?? null;
    // A folder is opened through its entry; the web view's file for it is no file at all.
    if (entry?.isDirectory) {
      entries.push(entry);
      continue;
    }
    // A dropped file is taken as the web view hands it over: its entry reads back only a file
    // that has a path on disk, which a file made by a page has not.
    const file = item.getAsFile();
    if (file !== null) entries.push(entryOf(file));
    else if (entry !== null) entries.push(entry);
    else return null;
  }
  return entries;
}

function readFile(entry: DroppedFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

// A directory reader may answer in several batches; only an empty batch says the listing is over.
async function readDirectory(entry: DroppedDirectoryEntry): Promise<DroppedEntry[]> {
  const reader = entry.createReader();
  const listing: DroppedEntry[] = [];
  for (;;) {
    const batch = await new Promise<DroppedEntry[]>((resolve, reject) =>
      reader.readEntries(resolve, reject),
    );
    if (batch.length === 0) return listing;
    listing.push(...batch);
  }
}

async function filesOf(entry: DroppedEntry): Promise<File[]> {
  if (isFileEntry(entry)) return [await readFile(entry)];
  if (isDirectoryEntry(entry)) return filesFromEntries(await readDirectory(entry));
  throw new Error('A dropped item is neither a file nor a folder.');
}

/**
 * Every file of the entries, a folder's files in place of the folder and in its listing's order.
 * Rejects when any entry cannot be read: a drop is taken whole or not at all.
 */
export async function filesFromEntries(entries: readonly DroppedEntry[]): Promise<File[]> {
  // Read side by side: a folder of hundreds of files should not wait on each file in turn.
  const parts = await Promise.all(entries.map(filesOf));
  return parts.flat();
}
