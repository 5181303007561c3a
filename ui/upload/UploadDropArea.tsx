// The Upload tab's drop zone: files dropped on it or chosen in the system's file dialog, kept by
// the intake rule, go to `onFilesDropped`.

import { UploadCloudIcon } from '../shell/kit';
import { useFileIntake } from './useFileIntake';
import type { FilesDroppedHandler } from './useFileIntake';

import './dropArea.css';

export interface UploadDropAreaProps {
  onFilesDropped: FilesDroppedHandler;
  /** While true the zone is dimmed and takes no clicks, no keys and no drops. */
  disabled: boolean;
}

export function UploadDropArea({ onFilesDropped, disabled }: UploadDropAreaProps) {
  const { dragActive, zoneProps, inputProps } = useFileIntake({ onFilesDropped, disabled });
  return (
    <>
      <div
        className="upload-drop-area"
        data-state={dragActive ? 'drag-active' : 'idle'}
        {...zoneProps}
      >
        <UploadCloudIcon size={40} className="upload-drop-area-icon" />
        {dragActive ? (
          <p className="upload-drop-area-title">Drop files here...</p>
        ) : (
          <div className="upload-drop-area-text">
            <p className="upload-drop-area-title">Drag &amp; drop files here</p>
            <p className="upload-drop-area-hint">
              or click to browse. Images, PDFs, STL, DICOM, ZIP (max 25MB)
            </p>
          </div>
        )}
      </div>
      <input data-testid="upload-file-input" {...inputProps} />
    </>
  );
}
