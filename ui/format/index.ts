// How values read on screen where more than one subsystem shows them. It needs nothing else of the
// interface, so the upload queue and the file lists both reach it without reaching each other.

export { formatFileSize } from './fileSize';
