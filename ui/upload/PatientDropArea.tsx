// The Patients tab's drop zone: a slim strip on an open patient's face. It takes files by the same
// rule and through the same file dialog as the Upload tab's zone, and wears that zone's look
// (idle, drag-active, disabled) in one line; only its size and words differ. Its files go straight
// to the patient, with no picker to name the refused ones in, so the strip names them itself.

import { UploadCloudIcon } from '../kit';
import { DropNotice } from './DropNotice';
import { refusalMessage } from './intakeRule';
import { useFileIntake } from './useFileIntake';

import './dropArea.css';
import './patientDropArea.css';

export interface PatientDropAreaProps {
  /** Called with the accepted files of one drop or pick, never with an empty list. */
  onFilesDropped: (files: File[]) => void;
  /** While true the strip is dimmed and takes no clicks, no keys and no drops. */
  disabled: boolean;
}

export function PatientDropArea({ onFilesDropped, disabled }: PatientDropAreaProps) {
  const { dragActive, notice, showNotice, dismissNotice, zoneProps, inputProps } = useFileIntake({
    onFilesDropped: (files, refused) => {
      onFilesDropped(files);
      if (refused.length > 0) showNotice(refusalMessage(refused));
    },
    disabled,
  });
  return (
    <div className="upload-drop-block">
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
      <DropNotice text={notice} onDismiss={dismissNotice} />
      <input data-testid="patient-file-input" {...inputProps} />
    </div>
  );
}
