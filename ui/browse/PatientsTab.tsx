// The Patients tab. Its list face pages through the organization's patients, 20 a page, with a
// search box that searches on the service's side; its patient face shows one patient's latest
// files and takes uploads straight to that patient. Another tab's patient link opens a face at
// once, with the list loaded behind it for "Back".

import { useEffect, useRef, useState } from 'react';
import type { Ref } from 'react';

import { useApp } from '../appContext';
import type { FileRecord, Patient } from '../service';
import { Button, ChevronRightIcon, Input, PersonIcon, ScrollArea, SearchIcon } from '../shell/kit';
import { PatientDropArea, UploadQueue, useQueueBusy } from '../upload';
import { FileList } from './FileList';
import { Pager } from './Pager';
import { provisionalPatient } from './provisionalPatient';
import type { PatientLink } from './provisionalPatient';
import { SkeletonRow } from './SkeletonRow';

import './patients.css';

export const PATIENTS_PAGE_SIZE = 20;
/** A patient's face lists the service's first answer of this many files, with no pager. */
export const PATIENT_FILES_LIMIT = 50;
/** How long after the last change of the search box the list goes back to page 1. */
export const PAGE_RESET_DELAY_MS = 300;

export interface PatientsTabProps {
  /** A patient to open as soon as the tab shows, from another tab's patient link; none otherwise. */
  autoSelectPatient: PatientLink | null;
  /** Told as soon as `autoSelectPatient` has been opened, so it is not opened again. */
  onAutoSelectHandled: () => void;
}

/** One opening of a patient's face; a later opening, or "Back", makes it stale. */
interface Face {
  patient: Patient;
}

export function PatientsTab({ autoSelectPatient, onAutoSelectHandled }: PatientsTabProps) {
  const { patientDirectory, service, uploads, uploadStore } = useApp();
  const busy = useQueueBusy(uploadStore);

  const [patients, setPatients] = useState<readonly Patient[]>([]);
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(true);
  const [page, setPage] = useState(1);
  const [totalPages, setTotalPages] = useState(1);
  const pageReset = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Read when a list is asked for: rows on display stay there instead of the placeholder.
  const shownPatients = useRef(patients);
  useEffect(() => {
    shownPatients.current = patients;
  }, [patients]);

  const [face, setFace] = useState<Face | null>(null);
  const [patientFiles, setPatientFiles] = useState<readonly FileRecord[]>([]);
  const [filesLoading, setFilesLoading] = useState(false);
  // The face on screen, for uploads that finish later.
  const currentFace = useRef<Face | null>(null);

  useEffect(() => {
    // Each list asked for has its own flag; a newer page or text, or leaving the tab, sets the
    // older one, so an answer that comes too late is neither shown nor stored.
    const signal = { cancelled: false };
    if (shownPatients.current.length === 0) setLoading(true);
    const show = (data: Patient[], pagination: { totalPages: number }) => {
      setPatients(data);
      setTotalPages(pagination.totalPages);
      setLoading(false);
    };
    void patientDirectory.fetchPatientsPage({
      page,
      limit: PATIENTS_PAGE_SIZE,
      search,
      signal,
      onCached: show,
      onFresh: show,
      onError: (error) => {
        console.error('Failed to fetch patients:', error);
        setLoading(false);
      },
    });
    return () => {
      signal.cancelled = true;
    };
  }, [patientDirectory, page, search]);

  useEffect(
    () => () => {
      clearTimeout(pageReset.current);
      // Uploads that finish after the tab is gone find no face to change.
      currentFace.current = null;
    },
    [],
  );

  const changeSearch = (text: string) => {
    setSearch(text);
    clearTimeout(pageReset.current);
    const pageAtChange = page;
    pageReset.current = setTimeout(() => {
      pageReset.current = undefined;
      if (pageAtChange !== 1) setPage(1);
    }, PAGE_RESET_DELAY_MS);
  };

  const openPatient = (patient: Patient) => {
    // Another patient's files must never stand under this one's name, not even when this one's
    // files cannot be fetched.
    if (face && face.patient.id !== patient.id) setPatientFiles([]);
    setFace({ patient });
    setFilesLoading(true);
  };

  const back = () => {
    setFace(null);
    setPatientFiles([]);
    setFilesLoading(false);
  };

  // A patient handed over by another tab opens while this drawing is made, so the tab never shows
  // the list first; the main screen is told once the face is on screen.
  const [linkSeen, setLinkSeen] = useState<PatientLink | null>(null);
  if (autoSelectPatient !== linkSeen) {
    setLinkSeen(autoSelectPatient);
    if (autoSelectPatient) openPatient(provisionalPatient(autoSelectPatient));
  }
  useEffect(() => {
    if (autoSelectPatient) onAutoSelectHandled();
  }, [autoSelectPatient, onAutoSelectHandled]);

  useEffect(() => {
    currentFace.current = face;
    if (!face) return;
    // Only the face on screen may set the files or end their loading: going back, opening
    // another patient or leaving the tab sets this flag.
    let stale = false;
    // Straight from the service, not through the file page cache: the face shows what the
    // service holds now.
    void service
      .listFiles({ patientId: face.patient.id, limit: PATIENT_FILES_LIMIT })
      .then(
        (answer) => {
          if (!stale) setPatientFiles(answer.data);
        },
        (error: unknown) => console.error('Failed to fetch patient files:', error),
      )
      .finally(() => {
        if (!stale) setFilesLoading(false);
      });
    return () => {
      stale = true;
    };
  }, [face, service]);

  const uploadToPatient = (files: File[]) => {
    const patient = face?.patient;
    if (!patient) return;
    // The run goes on whatever is shown; its records join the list only while this patient is.
    void uploads.queueAndUpload(files, patient, (record) => {
      if (currentFace.current?.patient.id === patient.id) {
        setPatientFiles((current) => [record, ...current]);
      }
    });
  };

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
        <PatientFace
          patient={face.patient}
          files={patientFiles}
          filesLoading={filesLoading}
          uploadsBusy={busy}
          onBack={back}
          onFilesDropped={uploadToPatient}
          backRef={backButton}
        />
      ) : (
        <PatientListFace
          search={search}
          onSearchChange={changeSearch}
          searchRef={searchBox}
          loading={loading}
          patients={patients}
          page={page}
          totalPages={totalPages}
          onPageChange={setPage}
          onOpen={openPatient}
        />
      )}
    </div>
  );
}

const displayName = (patient: Patient) => `${patient.firstName} ${patient.lastName}`;

interface PatientListFaceProps {
  search: string;
  onSearchChange: (text: string) => void;
  searchRef: Ref<HTMLInputElement>;
  loading: boolean;
  patients: readonly Patient[];
  page: number;
  totalPages: number;
  onPageChange: (page: number) => void;
  onOpen: (patient: Patient) => void;
}

function PatientListFace({
  search,
  onSearchChange,
  searchRef,
  loading,
  patients,
  page,
  totalPages,
  onPageChange,
  onOpen,
}: PatientListFaceProps) {
  return (
    <>
      <div className="patients-search" role="search">
        <SearchIcon className="patients-search-icon" />
        <Input
          ref={searchRef}
          type="text"
          className="patients-search-input"
          aria-label="Search patients"
          placeholder="Search patients..."
          autoComplete="off"
          spellCheck={false}
          value={search}
          onChange={(event) => onSearchChange(event.currentTarget.value)}
        />
      </div>
      {loading ? (
        <PatientListSkeleton />
      ) : patients.length === 0 ? (
        // The file list's empty look, with the person in place of the file.
        <div className="file-list-empty">
          <PersonIcon size={48} />
          <p>No patients found</p>
        </div>
      ) : (
        <ScrollArea className="patients-scroll">
          <ul className="patient-rows" aria-label="Patients">
            {patients.map((patient) => (
              <li key={patient.id}>
                <PatientRow patient={patient} onOpen={onOpen} />
              </li>
            ))}
          </ul>
        </ScrollArea>
      )}
      {!loading && totalPages > 1 && (
        <Pager page={page} totalPages={totalPages} onPageChange={onPageChange} />
      )}
    </>
  );
}

const LIST_SKELETON_ROWS = 8;

function PatientListSkeleton() {
  return (
    <div className="patients-skeleton" role="status" aria-label="Loading patients">
      {Array.from({ length: LIST_SKELETON_ROWS }, (_, row) => (
        <SkeletonRow key={row} leading="circle" />
      ))}
    </div>
  );
}

function PatientRow({ patient, onOpen }: { patient: Patient; onOpen: (patient: Patient) => void }) {
  return (
    <button
      type="button"
      className="patient-row"
      data-patient-id={patient.id}
      onClick={() => onOpen(patient)}
    >
      <span className="patient-avatar">
        <PersonIcon />
      </span>
      <span className="patient-row-text">
        <span className="patient-row-name">{displayName(patient)}</span>
        <span className="patient-row-facts">
          {patient.externalId ? `ID: ${patient.externalId} · ` : ''}
          {`${patient.orderCount} orders`}
        </span>
      </span>
      <ChevronRightIcon className="patient-row-chevron" />
    </button>
  );
}

interface PatientFaceProps {
  patient: Patient;
  files: readonly FileRecord[];
  filesLoading: boolean;
  uploadsBusy: boolean;
  onBack: () => void;
  onFilesDropped: (files: File[]) => void;
  backRef: Ref<HTMLButtonElement>;
}

const FILES_SKELETON_ROWS = 4;

function PatientFace({
  patient,
  files,
  filesLoading,
  uploadsBusy,
  onBack,
  onFilesDropped,
  backRef,
}: PatientFaceProps) {
  return (
    <>
      <div className="patient-face-header">
        <Button ref={backRef} variant="ghost" size="sm" onClick={onBack}>
          Back
        </Button>
        <div className="patient-face-title">
          <h2 className="patient-face-name">{displayName(patient)}</h2>
          {patient.externalId ? <p className="patient-face-id">ID: {patient.externalId}</p> : null}
        </div>
      </div>
      <PatientDropArea onFilesDropped={onFilesDropped} disabled={uploadsBusy} />
      <UploadQueue />
      {filesLoading ? (
        <div className="patient-files-skeleton" role="status" aria-label="Loading files">
          {Array.from({ length: FILES_SKELETON_ROWS }, (_, row) => (
            <SkeletonRow key={row} leading="square" />
          ))}
        </div>
      ) : (
        <FileList files={files} />
      )}
    </>
  );
}
