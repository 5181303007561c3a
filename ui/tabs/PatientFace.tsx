// A patient's face in the Patients tab: the patient's name over a drop strip that uploads straight
// to that patient, the queue, and the patient's latest files, fetched straight from the service
// so the face shows what the service holds now. Each opening of a patient draws a face of its own,
// so another patient's files never stand under this one's name, not even for a moment. While it
// is shown, every upload to its patient that finishes, from whichever tab's run, goes on top.

import { useCallback, useEffect } from 'react';
import type { Ref } from 'react';

import { FileList, SkeletonRow, useBrowse, usePagedList } from '../browse';
import type { PageLoader } from '../browse';
import { Button } from '../kit';
import { patientDisplayName, patientFacts } from '../service';
import type { FileRecord, Patient } from '../service';
import { PatientDropArea, UploadQueue, useQueueBusy, useUploads } from '../upload';

/** A patient's face lists the service's first answer of this many files, with no pager. */
export const PATIENT_FILES_LIMIT = 50;

const FILES_SKELETON_ROWS = 4;

export interface PatientFaceProps {
  patient: Patient;
  onBack: () => void;
  backRef: Ref<HTMLButtonElement>;
}

export function PatientFace({ patient, onBack, backRef }: PatientFaceProps) {
  const { service } = useBrowse();
  const { uploads, store } = useUploads();
  const busy = useQueueBusy(store);
  const patientId = patient.id;
  const load = useCallback<PageLoader<FileRecord>>(
    (_page, _signal, deliver) =>
      void service
        .listFiles({ patientId, limit: PATIENT_FILES_LIMIT })
        .then((answer) => deliver.onFresh(answer.data, answer.pagination), deliver.onError),
    [service, patientId],
  );
  const { items: files, loading, prepend } = usePagedList(load, 'Failed to fetch patient files:');
  // Every identifier the record has, as the picker lists them; a patient opened from another
  // tab's link is known by name alone.
  const facts = patientFacts(patient);
  useEffect(
    () =>
      uploads.onUploaded((upload) => {
        if (upload.patientId === patientId) prepend(upload.record);
      }),
    [uploads, patientId, prepend],
  );

  // The run goes on whatever is shown afterwards; only a face of this patient shows its records.
  const uploadToPatient = (dropped: File[]) => void uploads.queueAndUpload(dropped, patient);

  return (
    <>
      <div className="patient-face-header">
        <Button ref={backRef} variant="ghost" size="sm" onClick={onBack}>
          Back
        </Button>
        <div className="patient-face-title">
          <h2 className="patient-face-name">{patientDisplayName(patient)}</h2>
          {facts.length > 0 ? <p className="patient-face-id">{facts.join(' · ')}</p> : null}
        </div>
      </div>
      <PatientDropArea onFilesDropped={uploadToPatient} disabled={busy} />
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
