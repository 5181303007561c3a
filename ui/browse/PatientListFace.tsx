// The Patients tab's list face: the search box, the patients of the page in a scroll area, and
// the pager. The list itself is kept by the tab (`usePatientList`), so it stays loaded behind a
// patient's face for "Back".

import type { Ref } from 'react';

import { ChevronRightIcon, Input, PersonIcon, ScrollArea, SearchIcon } from '../kit';
import { patientDisplayName } from '../service';
import type { Patient } from '../service';
import { Pager } from './Pager';
import type { PatientList } from './usePatientList';
import { SkeletonRow } from './SkeletonRow';

import './patients.css';

export interface PatientListFaceProps {
  list: PatientList;
  searchRef: Ref<HTMLInputElement>;
  onOpen: (patient: Patient) => void;
}

export function PatientListFace({ list, searchRef, onOpen }: PatientListFaceProps) {
  const { search, changeSearch, loading, items: patients, page, totalPages, setPage } = list;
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
          onChange={(event) => changeSearch(event.currentTarget.value)}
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
        <Pager page={page} totalPages={totalPages} onPageChange={setPage} />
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
        <span className="patient-row-name">{patientDisplayName(patient)}</span>
        <span className="patient-row-facts">
          {patient.externalId ? `ID: ${patient.externalId} · ` : ''}
          {`${patient.orderCount} orders`}
        </span>
      </span>
      <ChevronRightIcon className="patient-row-chevron" />
    </button>
  );
}
