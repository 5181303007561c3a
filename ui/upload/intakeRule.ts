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

export function isAcceptedFile(file: CandidateFile): boolean {
  return file.size <= MAX_UPLOAD_BYTES && passesTypeTest(file);
}

/** The accepted files of one drop or dialog pick, in their order; the others are dropped silently. */
export function acceptFiles<F extends CandidateFile>(candidates: Iterable<F>): F[] {
  return [...candidates].filter(isAcceptedFile);
}
