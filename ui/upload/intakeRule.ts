// Which local files may enter the upload flow. Both drop zones and the file dialog's filter read
// the one table below, so what the dialog offers and what a drop keeps cannot drift apart.

import mime from 'mime/lite';

export interface AcceptedType {
  /** A media type, or "image/*" for every type of the image family. */
  readonly mediaType: string;
  /** Lower-case file-name extensions with their leading dot. */
  readonly extensions: readonly string[];
}

/** In the order the file dialog lists them. */
export const ACCEPTED_TYPES: readonly AcceptedType[] = [
  { mediaType: 'image/*', extensions: ['.jpg', '.jpeg', '.png', '.webp', '.gif', '.tiff'] },
  { mediaType: 'application/pdf', extensions: ['.pdf'] },
  { mediaType: 'application/msword', extensions: ['.doc'] },
  {
    mediaType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    extensions: ['.docx'],
  },
  { mediaType: 'model/stl', extensions: ['.stl'] },
  { mediaType: 'application/octet-stream', extensions: ['.stl'] },
  { mediaType: 'application/zip', extensions: ['.zip'] },
  { mediaType: 'application/dicom', extensions: ['.dcm'] },
];

/** 25 MiB; a file of exactly this size is accepted. */
export const MAX_UPLOAD_BYTES = 26_214_400;

/** What the rule reads of a file; a `File` has all of it. */
export interface CandidateFile {
  readonly name: string;
  readonly type: string;
  readonly size: number;
}

const IMAGE_FAMILY = 'image/*';
const acceptedExtensions = ACCEPTED_TYPES.flatMap((row) => row.extensions);
const acceptedMediaTypes = new Set(
  ACCEPTED_TYPES.map((row) => row.mediaType).filter((type) => type !== IMAGE_FAMILY),
);

/**
 * The `accept` of the file dialog's input: each type followed by its extensions, in the table's
 * order, every token once. The host builds the dialog's filter from it.
 */
export const FILE_INPUT_ACCEPT = [
  ...new Set(ACCEPTED_TYPES.flatMap((row) => [row.mediaType, ...row.extensions])),
].join(',');

/** The text after the last dot, lower-cased; a name without a dot has no extension. */
function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  const extension = dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
  return extension === '' ? null : extension;
}

/**
 * The platform's media type for the file (the file's own type: the web view's, or the one the host
 * found on disk for a file handed to it); when it reports none, the standard table's type for the
 * extension; else none.
 */
export function fileMediaType(file: Pick<CandidateFile, 'name' | 'type'>): string | null {
  if (file.type !== '') return file.type;
  const extension = extensionOf(file.name);
  return extension === null ? null : mime.getType(extension);
}

// The name alone or the type alone is enough: platforms report STL and DICOM files
// inconsistently, and a well-named file must not be turned away for it.
function passesTypeTest(file: CandidateFile): boolean {
  const name = file.name.toLowerCase();
  if (acceptedExtensions.some((extension) => name.endsWith(extension))) return true;
  const type = fileMediaType(file)?.toLowerCase();
  if (type === undefined) return false;
  return acceptedMediaTypes.has(type) || type.startsWith('image/');
}

/** Why the rule turned a file away. */
export type RefusalReason = 'unsupported-type' | 'too-large';

export interface RefusedFile<F extends CandidateFile = CandidateFile> {
  readonly file: F;
  readonly reason: RefusalReason;
}

/** Why the file is turned away; null for a file the rule accepts. */
export function refusalOf(file: CandidateFile): RefusalReason | null {
  // A file of a type never taken is refused for its type, whatever its size.
  if (!passesTypeTest(file)) return 'unsupported-type';
  if (file.size > MAX_UPLOAD_BYTES) return 'too-large';
  return null;
}

export function isAcceptedFile(file: CandidateFile): boolean {
  return refusalOf(file) === null;
}

/** The files of one drop or dialog pick the rule accepts, and those it refuses with the reason. */
export interface SortedFiles<F extends CandidateFile> {
  accepted: F[];
  refused: RefusedFile<F>[];
}

/** Sorts one drop or dialog pick, each part in the drop's order. */
export function sortFiles<F extends CandidateFile>(candidates: Iterable<F>): SortedFiles<F> {
  const sorted: SortedFiles<F> = { accepted: [], refused: [] };
  for (const file of candidates) {
    const reason = refusalOf(file);
    if (reason === null) sorted.accepted.push(file);
    else sorted.refused.push({ file, reason });
  }
  return sorted;
}

/** The accepted files of one drop or dialog pick, in their order. */
export function acceptFiles<F extends CandidateFile>(candidates: Iterable<F>): F[] {
  return sortFiles(candidates).accepted;
}

/** Names refused past this many are counted, not named. */
export const REFUSALS_NAMED = 5;

const REASON_TEXT: Record<RefusalReason, string> = {
  // In the words the drop zone's hint uses for the limit.
  'too-large': 'is larger than 25 MB',
  'unsupported-type': 'is not a supported file type',
};

/**
 * The refused files of a drop in words: "2 files will not be uploaded: scan.pdf is larger than
 * 25 MB; setup.exe is not a supported file type", the first five named, the others counted.
 */
export function refusalMessage(refused: readonly RefusedFile[]): string {
  const count = refused.length === 1 ? '1 file' : `${refused.length} files`;
  const named = refused
    .slice(0, REFUSALS_NAMED)
    .map(({ file, reason }) => `${file.name} ${REASON_TEXT[reason]}`);
  const rest = refused.length - named.length;
  if (rest > 0) named.push(`and ${rest} more`);
  return `${count} will not be uploaded: ${named.join('; ')}`;
}

/** Said when the files of a drop cannot be read at all. */
export const DROP_UNREADABLE = 'The dropped items could not be read.';
