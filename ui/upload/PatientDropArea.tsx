// The Patients tab's drop zone: a slim strip on an open patient's face. It takes files by the same
// rule and through the same file dialog as the Upload tab's zone; only its look and words differ.

import { UploadCloudIcon } from '../shell/kit';
import { useFileIntake } from './useFileIntake';
import type { FilesDroppedHandler } from './useFileIntake';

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
        className="patient-drop-area"
        data-state={dragActive ? 'drag-active' : 'idle'}
        {...zoneProps}
      >
        <UploadCloudIcon size={20} className="patient-drop-area-icon" />
        <p className="patient-drop-area-text">
          {dragActive ? 'Drop files here...' : 'Drop files or click to upload'}
        </p>
      </div>
      <input data-testid="patient-file-input" {...inputProps} />
    </>
  );
}
