// The seam between the main screen and the tabs: what each tab is given, and which view draws it.
// A test hands the main screen stand-ins of this shape.

import type { ComponentType } from 'react';

import type { PatientClickHandler, PatientLink } from '../browse';

/** A patient to open in the Patients tab: the identifier and the name as the file list shows it. */
export type AutoSelectPatient = PatientLink;

/** Opens the patient in the Patients tab. */
export type OnPatientClick = PatientClickHandler;

export interface UploadTabProps {
  onPatientClick: OnPatientClick;
}

export interface HistoryTabProps {
  onPatientClick: OnPatientClick;
}

export interface PatientsTabProps {
  /** A patient to open as soon as the tab shows, from another tab's patient link; none otherwise. */
  autoSelectPatient: AutoSelectPatient | null;
  /** Told as soon as `autoSelectPatient` has been opened, so it is not opened again. */
  onAutoSelectHandled: () => void;
}

export interface TabViews {
  UploadTab: ComponentType<UploadTabProps>;
  HistoryTab: ComponentType<HistoryTabProps>;
  PatientsTab: ComponentType<PatientsTabProps>;
}
