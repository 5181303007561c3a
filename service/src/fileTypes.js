// What kind of file an upload is: its media type, its category word, and whether it is worth
// trying to make a thumbnail of it.

const byExtension = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  heic: 'image/heic',
  heif: 'image/heif',
  pdf: 'application/pdf',
  doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  stl: 'model/stl',
  dcm: 'application/dicom',
  zip: 'application/zip',
};

const categoryByExtension = {
  jpg: 'image',
  jpeg: 'image',
  png: 'image',
  gif: 'image',
  webp: 'image',
  bmp: 'image',
  tif: 'image',
  tiff: 'image',
  heic: 'image',
  heif: 'image',
  pdf: 'document',
  doc: 'document',
  docx: 'document',
  stl: 'model',
  dcm: 'dicom',
  zip: 'archive',
};

const categoryByMediaType = {
  'application/pdf': 'document',
  'application/msword': 'document',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'document',
  'model/stl': 'model',
  'application/sla': 'model',
  'application/dicom': 'dicom',
  'application/zip': 'archive',
  'application/x-zip-compressed': 'archive',
};

const GENERIC = 'application/octet-stream';

export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The stated media type without parameters, or the one its extension implies when none is stated. */
export function mediaTypeOf(name, stated) {
  const clean = (stated ?? '').split(';')[0].trim().toLowerCase();
  if (clean && clean !== GENERIC) return clean;
  return byExtension[extensionOf(name)] ?? GENERIC;
}

export function categoryOf(name, mediaType) {
  const fromExtension = categoryByExtension[extensionOf(name)];
  if (fromExtension) return fromExtension;
  if (mediaType.startsWith('image/')) return 'image';
  return categoryByMediaType[mediaType] ?? 'other';
}
