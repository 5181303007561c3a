// The Patients tab's drop zone: a slim strip on an open patient's face. It takes files by the same
// rule and through the same file dialog as the Upload tab's zone, and wears that zone's look
// (idle, drag-active, disabled) in one line; only its size and words differ.

import { UploadCloudIcon } from '../kit';
import { useFileIntake } from './useFileIntake';
import type { FilesDroppedHandler } from './useFileIntake';

import './dropArea.css';
import './patientDropArea.css';

export interface PatientDropAreaProps {
  onFilesDropped: FilesDroppedHandler;
  /** While true the strip is dimmed and takes no clicks, no keys and no drops. */
  disabled: boolean;
}

export function PatientDropArea({ onFilesDropped, disabled }: PatientDropAreaProps) {
  const { dragActive, zoneProps, inputProps } = useFileIntake({ onFilesDropped, disabled });
  return (
    <>
      <div
        className="upload-drop-area patient-drop-area"
        data-state={dragActive ? 'drag-active' : 'idle'}
        {...zoneProps}
      >
        <UploadCloudIcon size={20} className="upload-drop-area-icon" />
        <p className="upload-drop-area-title">
          {dragActive ? 'Drop files here...' : 'Drop files or click to upload'}
        </p>
      </div>
      <input data-testid="patient-file-input" {...inputProps} />
    </>
  );
}
