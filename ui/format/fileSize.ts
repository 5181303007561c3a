// A byte count as the lists and the upload queue show it. The unit is chosen before rounding, so
// a count just under a megabyte reads "1024.0 KB". Both units are powers of two, so the tenths are
// worked out in whole numbers: a half rounds upwards exactly, with no binary fraction in the way.

const KB = 1024;
const MB = 1024 * 1024;

function tenths(bytes: number, unit: number): string {
  const count = Math.floor((bytes * 10 + unit / 2) / unit);
  return `${Math.floor(count / 10)}.${count % 10}`;
}

export function formatFileSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${tenths(bytes, KB)} KB`;
  return `${tenths(bytes, MB)} MB`;
}
