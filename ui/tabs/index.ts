// The Upload, History and Patients tabs and their contract with the main screen. They stand on the
// upload and browse features, which never import each other.

export type {
  AutoSelectPatient,
  HistoryTabProps,
  OnPatientClick,
  PatientsTabProps,
  TabViews,
  UploadTabProps,
} from './contract';
export { HISTORY_PAGE_SIZE, HistoryTab } from './HistoryTab';
export { PATIENT_FILES_LIMIT, PatientsTab } from './PatientsTab';
export { RECENT_FILES_LIMIT, UploadTab } from './UploadTab';
export { tabViews } from './tabViews';
