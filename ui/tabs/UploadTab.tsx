// The Upload tab: files dropped or picked wait for their patient, then go to the upload run; the
// queue shows each file's progress, and the organization's latest files are listed underneath,
// each upload that finishes while the tab is shown put on top at once.

import { useCallback, useEffect, useRef, useState } from 'react';

import { FileList, PatientPicker, useBrowse, usePagedList } from '../browse';
import type { PageLoader } from '../browse';
import { patientIdentifier } from '../service';
import type { FileRecord, Patient, PatientIdentifier } from '../service';
import {
  refusalMessage,
  UnsentOfferNotice,
  UploadDropArea,
  UploadQueue,
  useQueueBusy,
  useUploads,
} from '../upload';
import type { DropAreaHandle, RefusedFile } from '../upload';
import type { UploadTabProps } from './contract';

import './uploadTab.css';

export const RECENT_FILES_LIMIT = 20;

export function UploadTab({ onPatientClick }: UploadTabProps) {
  const { fileCatalog } = useBrowse();
  const { uploads, store } = useUploads();
  const busy = useQueueBusy(store);
  const [heldFiles, setHeldFiles] = useState<readonly File[]>([]);
  // What the picker says of the same drop's refused files; empty when none was refused.
  const [refusedFiles, setRefusedFiles] = useState('');
  // Kept apart from the held files, which are emptied as the picker closes after a choice.
  const [pickerFileCount, setPickerFileCount] = useState(0);
  // The identifier of each patient chosen in this showing, by which the recent files name them
  // beside their name: the service's file records carry the name alone.
  const [identifiers, setIdentifiers] = useState<ReadonlyMap<string, PatientIdentifier>>(
    () => new Map(),
  );
  const [pickerOpen, setPickerOpen] = useState(false);
  const dropArea = useRef<DropAreaHandle>(null);

  // Loaded once a showing; uploads then add to the list themselves.
  const load = useCallback<PageLoader<FileRecord>>(
    (_page, signal, deliver) =>
      void fileCatalog.fetchFilesPage({ limit: RECENT_FILES_LIMIT, signal, ...deliver }),
    [fileCatalog],
  );
  const { items: recentFiles, prepend } = usePagedList(load, 'Failed to fetch recent files:');
  // The files this showing of the tab handed to a run go on top of the list as they finish. A
  // run goes on after the tab is gone; its records then only reach the store.
  const queuedHere = useRef(new WeakSet<File>());
  useEffect(
    () =>
      uploads.onUploaded(({ file, record }) => {
        if (queuedHere.current.has(file)) prepend(record, RECENT_FILES_LIMIT);
      }),
    [uploads, prepend],
  );

  const onFilesDropped = (files: File[], refused: readonly RefusedFile<File>[]) => {
    setHeldFiles(files);
    setPickerFileCount(files.length);
    setRefusedFiles(refused.length > 0 ? refusalMessage(refused) : '');
    setPickerOpen(true);
  };

  const onSelect = (patient: Patient) => {
    const identifier = patientIdentifier(patient);
    if (identifier !== null) {
      setIdentifiers((known) => new Map(known).set(patient.id, identifier));
    }
    for (const file of heldFiles) queuedHere.current.add(file);
    void uploads.queueAndUpload(heldFiles, patient);
    setHeldFiles([]);
  };

  // The picker only ever opens for files this zone took, so its closing, by a choice or not,
  // hands the focus back here rather than to the top of the page; after a choice the zone is
  // disabled by then and keeps the focus all the same. The focus was in the search box, which
  // always shows it, so it stays shown: the web view would not ring a zone focused by a script.
  const onPickerCloseAutoFocus = (event: Event) => {
    event.preventDefault();
    dropArea.current?.focus({ focusVisible: true });
  };

  return (
    <div className="upload-tab">
      <UnsentOfferNotice onGone={() => dropArea.current?.focus({ focusVisible: true })} />
      <UploadDropArea ref={dropArea} onFilesDropped={onFilesDropped} disabled={busy} />
      <UploadQueue />
      <PatientPicker
        open={pickerOpen}
        fileCount={pickerFileCount}
        refusedFiles={refusedFiles}
        onOpenChange={setPickerOpen}
        onSelect={onSelect}
        onCloseAutoFocus={onPickerCloseAutoFocus}
      />
      {recentFiles.length > 0 && (
        <section className="upload-recent" aria-labelledby="upload-recent-heading">
          <h2 id="upload-recent-heading" className="upload-recent-title">
            Recent Uploads
          </h2>
          <FileList
            files={recentFiles}
            onPatientClick={onPatientClick}
            patientIdentifiers={identifiers}
            thumbnailsWhenNearView
          />
        </section>
      )}
    </div>
  );
}
