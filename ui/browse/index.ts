// Browsing: the patient directory and the file catalog with their page caches, the gallery with
// its image caches and preview, and the History and Patients tabs.

export type { CancelFlag, PageCallbacks } from './cachedThenFresh';
export { createFileCatalog } from './fileCatalog';
export type { FileCatalog, FileCatalogDeps, FilePageRequest } from './fileCatalog';
export { createImageCaches } from './imageCaches';
export type { ImageCaches } from './imageCaches';
export type { CachedPage, PageCache } from './pageCache';
export {
  CACHE_OWNER_FILE,
  createPageCaches,
  FILE_CACHE_FILE,
  PATIENT_CACHE_FILE,
} from './pageCaches';
export type { CacheAccount, PageCaches } from './pageCaches';
export { createPatientDirectory } from './patientDirectory';
export type {
  PatientDirectory,
  PatientDirectoryDeps,
  PatientPageRequest,
} from './patientDirectory';
export { FileList } from './FileList';
export type { FileListProps, PatientClickHandler } from './FileList';
export { FilePreviewDialog, formatPreviewDate } from './FilePreviewDialog';
export type { FilePreviewDialogProps } from './FilePreviewDialog';
export { FileThumbnail, isPreviewableImage, previewableImageTypes } from './FileThumbnail';
export type { FileThumbnailProps } from './FileThumbnail';
export { groupFilesByDate } from './groupFilesByDate';
export type { DayLabelOptions, FileGroup } from './groupFilesByDate';
export { HISTORY_PAGE_SIZE, HistoryTab } from './HistoryTab';
export type { HistoryTabProps } from './HistoryTab';
export { PatientPicker } from './PatientPicker';
export type { PatientPickerProps } from './PatientPicker';
export {
  PAGE_RESET_DELAY_MS,
  PATIENT_FILES_LIMIT,
  PATIENTS_PAGE_SIZE,
  PatientsTab,
} from './PatientsTab';
export type { PatientsTabProps } from './PatientsTab';
