// The Patients tab. Its list face pages through the organization's patients, 20 a page, with a
// search box that searches on the service's side; its patient face shows one patient's latest
// files and takes uploads straight to that patient. Another tab's patient link opens a face at
// once, with the list loaded behind it for "Back".

import { useEffect, useRef, useState } from 'react';

import { PatientListFace, provisionalPatient, usePatientList } from '../browse';
import type { Patient } from '../service';
import type { AutoSelectPatient, PatientsTabProps } from './contract';
import { PatientFace } from './PatientFace';

import './patientsTab.css';

export { PATIENT_FILES_LIMIT } from './PatientFace';

/** One opening of a patient's face; a later opening, or "Back", makes it stale. */
interface Face {
  patient: Patient;
  /** Counts the openings in a row, so each draws a face of its own. */
  opening: number;
}

export function PatientsTab({ autoSelectPatient, onAutoSelectHandled }: PatientsTabProps) {
  // Kept here rather than in the list face, so the list stays loaded behind a patient's face.
  const list = usePatientList();

  const [face, setFace] = useState<Face | null>(null);

  const openPatient = (patient: Patient) =>
    setFace((shown) => ({ patient, opening: (shown?.opening ?? 0) + 1 }));

  const back = () => setFace(null);

  // A patient handed over by another tab opens while this drawing is made, so the tab never shows
  // the list first; the main screen is told once the face is on screen.
  const [linkSeen, setLinkSeen] = useState<AutoSelectPatient | null>(null);
  if (autoSelectPatient !== linkSeen) {
    setLinkSeen(autoSelectPatient);
    if (autoSelectPatient) openPatient(provisionalPatient(autoSelectPatient));
  }
  useEffect(() => {
    if (autoSelectPatient) onAutoSelectHandled();
  }, [autoSelectPatient, onAutoSelectHandled]);

  // Keyboard focus follows the face, unless the user has put it somewhere else meanwhile: the Back
  // button on a face, and on the way back the row of the patient just left (or the search box).
  const root = useRef<HTMLDivElement>(null);
  const backButton = useRef<HTMLButtonElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const leftPatient = useRef<string | null>(null);
  useEffect(() => {
    const active = document.activeElement;
    const focusFree = !active || active === document.body || root.current?.contains(active);
    if (face) {
      leftPatient.current = face.patient.id;
      if (focusFree) backButton.current?.focus();
      return;
    }
    const left = leftPatient.current;
    leftPatient.current = null;
    if (left === null || !focusFree) return;
    const rows = root.current?.querySelectorAll<HTMLElement>('[data-patient-id]') ?? [];
    const row = Array.from(rows).find((element) => element.dataset.patientId === left);
    (row ?? searchBox.current)?.focus();
  }, [face]);

  return (
    <div className="patients-tab" ref={root}>
      {face ? (
        <PatientFace key={face.opening} patient={face.patient} onBack={back} backRef={backButton} />
      ) : (
        <PatientListFace list={list} searchRef={searchBox} onOpen={openPatient} />
      )}
    </div>
  );
}
