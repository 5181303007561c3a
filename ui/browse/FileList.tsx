// The one view that lists uploaded files: grouped by the day each was created, a row per file,
// and the preview of an image opened from its row.

import { useRef, useState } from 'react';

import { formatFileSize } from '../format';
import { identifierAfterName } from '../service';
import type { FileRecord, PatientIdentifier } from '../service';
import { Badge, CalendarIcon, FileIcon } from '../kit';
import { useBrowse } from './BrowseProvider';
import { FilePreviewDialog } from './FilePreviewDialog';
import { FileThumbnail } from './FileThumbnail';
import type { FileThumbnailProps } from './FileThumbnail';
import { groupFilesByDate } from './groupFilesByDate';
import { useHeldImage } from './useHeldImage';

import './gallery.css';

/** Opens a patient, by identifier and name, where the caller keeps patients. */
export type PatientClickHandler = (patientId: string, patientName: string) => void;

export interface FileListProps {
  /** The files in the order to show them; the list does not sort them. */
  files: readonly FileRecord[];
  /** When given, a row's patient name is a link that calls it. */
  onPatientClick?: PatientClickHandler | undefined;
  /** Rows download their images only once they come near the view (see `FileThumbnail`). */
  thumbnailsWhenNearView?: boolean | undefined;
  /**
   * Identifiers known for some patients, by patient id: a row of such a patient shows it beside
   * the name, as two patients may share a name.
   */
  patientIdentifiers?: ReadonlyMap<string, PatientIdentifier> | undefined;
}

interface Preview {
  file: FileRecord;
  url: string;
  /** The thumbnail that opened it. */
  opener: HTMLElement;
}

export function FileList({
  files,
  onPatientClick,
  thumbnailsWhenNearView,
  patientIdentifiers,
}: FileListProps) {
  const [preview, setPreview] = useState<Preview | null>(null);
  // Whether the focus was shown in the preview as it closed, as it is once a key has been pressed
  // there: the thumbnail then shows it too, and after the mouse alone it does not.
  const focusWasShown = useRef(false);
  // The open preview shows its file's thumbnail or whole file, and holds both: its row may leave
  // the list (a refresh) while it stays open.
  const { images } = useBrowse();
  const previewId = preview?.file.id ?? null;
  useHeldImage(images.thumbnailCache, previewId);
  useHeldImage(images.fullImageCache, previewId);

  if (files.length === 0) {
    return (
      <div className="file-list-empty">
        <FileIcon />
        <p>No uploads yet</p>
      </div>
    );
  }

  return (
    <div className="file-list">
      {groupFilesByDate(files).map((group) => (
        <section key={group.label} className="file-group" aria-label={group.label}>
          <h3 className="file-group-label">
            <CalendarIcon />
            {group.label}
          </h3>
          <ul className="file-rows">
            {rowKeys(group.files).map(([key, file]) => (
              <FileRow
                key={key}
                file={file}
                onPatientClick={onPatientClick}
                identifier={patientIdentifiers?.get(file.patientId) ?? null}
                onClickPreview={(url, opener) => setPreview({ file, url, opener })}
                thumbnailsWhenNearView={thumbnailsWhenNearView}
              />
            ))}
          </ul>
        </section>
      ))}
      {preview && (
        <FilePreviewDialog
          file={preview.file}
          previewUrl={preview.url}
          open
          onOpenChange={(open) => {
            if (open) return;
            focusWasShown.current = document.activeElement?.matches(':focus-visible') ?? false;
            setPreview(null);
          }}
          // The focus goes back to the thumbnail that opened the preview. The dialog cannot know
          // it: it has no trigger of its own, and the web view does not focus a clicked button.
          // A thumbnail gone meanwhile (the list refreshed) leaves the dialog's own choice.
          onCloseAutoFocus={(event) => {
            const { opener } = preview;
            if (!opener.isConnected) return;
            event.preventDefault();
            opener.focus({ focusVisible: focusWasShown.current });
          }}
        />
      )}
    </div>
  );
}

// Rows are known by their file's id, so a refreshed list keeps each row's image; a file listed
// twice gets a second key of its own.
function rowKeys(files: readonly FileRecord[]): [string, FileRecord][] {
  const seen = new Map<string, number>();
  return files.map((file) => {
    const count = seen.get(file.id) ?? 0;
    seen.set(file.id, count + 1);
    return [count === 0 ? file.id : `${file.id}#${count}`, file];
  });
}

interface FileRowProps {
  file: FileRecord;
  identifier: PatientIdentifier | null;
  onPatientClick: PatientClickHandler | undefined;
  onClickPreview: FileThumbnailProps['onClickPreview'];
  thumbnailsWhenNearView: boolean | undefined;
}

function FileRow({
  file,
  identifier,
  onPatientClick,
  onClickPreview,
  thumbnailsWhenNearView,
}: FileRowProps) {
  return (
    <li className="file-row">
      <FileThumbnail
        file={file}
        onClickPreview={onClickPreview}
        whenNearView={thumbnailsWhenNearView}
      />
      <div className="file-row-text">
        <span className="file-row-name">{file.name}</span>
        <span className="file-row-facts">
          <PatientPart file={file} onPatientClick={onPatientClick} />
          {`${identifierAfterName(identifier)} · ${formatFileSize(file.size)}`}
        </span>
      </div>
      <Badge variant="secondary">{file.type}</Badge>
    </li>
  );
}

function PatientPart({
  file,
  onPatientClick,
}: {
  file: FileRecord;
  onPatientClick: PatientClickHandler | undefined;
}) {
  // The record's members are read as the service sent them, which may leave either out.
  const patientId = (file.patientId as string | undefined) ?? '';
  const patientName = (file.patientName as string | undefined) ?? '';
  if (onPatientClick && patientId !== '' && patientName !== '') {
    return (
      <button
        type="button"
        className="file-row-patient-link"
        onClick={() => onPatientClick(patientId, patientName)}
      >
        {patientName}
      </button>
    );
  }
  return <span>{patientName === '' ? 'Unknown patient' : patientName}</span>;
}
