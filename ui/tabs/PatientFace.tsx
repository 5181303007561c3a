// A patient's face in the Patients tab: the patient's name over a drop strip that uploads straight
// to that patient, the queue, and the patient's latest files, fetched straight from the service
// so the face shows what the service holds now. Each opening of a patient draws a face of its own,
// so another patient's files never stand under this one's name, not even for a moment.

import { useCallback, useEffect } from 'react';
import type { Ref } from 'react';

import { FileList, SkeletonRow, useBrowse, usePagedList } from '../browse';
import type { PageLoader } from '../browse';
import { Button } from '../kit';
import { patientDisplayName } from '../service';
import type { FileRecord, Patient } from '../service';
import { PatientDropArea, UploadQueue } from '../upload';

/** A patient's face lists the service's first answer of this many files, with no pager. */
export const PATIENT_FILES_LIMIT = 50;

const FILES_SKELETON_ROWS = 4;

export interface PatientFaceProps {
  patient: Patient;
  uploadsBusy: boolean;
  onBack: () => void;
  onFilesDropped: (files: File[]) => void;
  /** Told the face's way to put a record on top of its files, and `null` when the face goes. */
  onPrependReady: (prepend: ((record: FileRecord) => void) | null) => void;
  backRef: Ref<HTMLButtonElement>;
}

export function PatientFace({
  patient,
  uploadsBusy,
  onBack,
  onFilesDropped,
  onPrependReady,
  backRef,
}: PatientFaceProps) {
  const { service } = useBrowse();
  const patientId = patient.id;
  const load = useCallback<PageLoader<FileRecord>>(
    (_page, _signal, deliver) =>
      void service
        .listFiles({ patientId, limit: PATIENT_FILES_LIMIT })
        .then((answer) => deliver.onFresh(answer.data, answer.pagination), deliver.onError),
    [service, patientId],
  );
  const { items: files, loading, prepend } = usePagedList(load, 'Failed to fetch patient files:');
  useEffect(() => {
    onPrependReady((record) => prepend(record));
    return () => onPrependReady(null);
  }, [onPrependReady, prepend]);

  return (
    <>
      <div className="patient-face-header">
        <Button ref={backRef} variant="ghost" size="sm" onClick={onBack}>
          Back
        </Button>
        <div className="patient-face-title">
          <h2 className="patient-face-name">{patientDisplayName(patient)}</h2>
          {patient.externalId ? <p className="patient-face-id">ID: {patient.externalId}</p> : null}
        </div>
      </div>
      <PatientDropArea onFilesDropped={onFilesDropped} disabled={uploadsBusy} />
      <UploadQueue />
      {loading ? (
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
