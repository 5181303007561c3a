// The seam between the main screen and the tabs' own views: what each tab is given, and which view
// draws it.

import type { ComponentType } from 'react';

import { HistoryTab, PatientsTab } from '../browse';
import { UploadTab } from '../upload';

/** A patient to open in the Patients tab: the identifier and the name as the file list shows it. */
export interface AutoSelectPatient {
  id: string;
  name: string;
}

/** Opens the patient in the Patients tab. */
export type OnPatientClick = (patientId: string, patientName: string) => void;

export interface UploadTabProps {
  onPatientClick: OnPatientClick;
}

export interface HistoryTabProps {
  onPatientClick: OnPatientClick;
}

export interface PatientsTabProps {
  /** The patient to open when the tab is built; none otherwise. */
  autoSelectPatient: AutoSelectPatient | null;
  /** Called once the patient has been opened, so it is not opened again. */
  onAutoSelectHandled: () => void;
}

export interface TabViews {
  UploadTab: ComponentType<UploadTabProps>;
  HistoryTab: ComponentType<HistoryTabProps>;
  PatientsTab: ComponentType<PatientsTabProps>;
}

export const tabViews: TabViews = {
  UploadTab,
  HistoryTab,
  PatientsTab,
};
