// Browsing: the patient directory and the file catalog with their page caches, the paged list, the
// patient picker and list, and the gallery with its image caches and preview.

export type { CancelFlag, PageCallbacks } from './cachedThenFresh';
export { createFileCatalog } from './fileCatalog';
export type { FileCatalog, FileCatalogDeps, FilePageRequest } from './fileCatalog';
export { createImageCaches } from './imageCaches';
export type { ImageCache, ImageCaches, ImageCachesBudget } from './imageCaches';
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
export { PatientPicker } from './PatientPicker';
export type { PatientPickerProps } from './PatientPicker';
export { Pager } from './Pager';
export type { PagerProps } from './Pager';
export { PatientListFace } from './PatientListFace';
export type { PatientListFaceProps } from './PatientListFace';
export { provisionalPatient } from './provisionalPatient';
export type { PatientLink } from './provisionalPatient';
export { SkeletonRow } from './SkeletonRow';
export type { SkeletonRowProps } from './SkeletonRow';
export { usePagedList } from './usePagedList';
export type { PagedList, PageLoader } from './usePagedList';
export { PAGE_RESET_DELAY_MS, PATIENTS_PAGE_SIZE, usePatientList } from './usePatientList';
export type { PatientList } from './usePatientList';
export { BrowseProvider, useBrowse } from './BrowseProvider';
export type { BrowseContext, BrowseProviderProps } from './BrowseProvider';
